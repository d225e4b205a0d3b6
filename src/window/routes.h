#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "window/app.h"
#include "window/job.h"

// The JSON routes of the local web interface, behind the origin and session tests. Each runs on
// its request's thread and reaches the WindowApp only through its locked operations.

namespace talvex {

struct Answer {
  int status = 200;
  Json body;
  // When set, the body's text as it is sent (json_text), made already; `body` is then unused.
  std::shared_ptr<const std::string> text{};
};

// The answer of a GET route, or absent when `target` names none. Throws what the route's
// operations throw.
std::optional<Answer> answer_get_route(WindowApp& app, const std::string& target);

// Does `target` name a POST route?
bool is_post_route(const std::string& target);

// The answer of the POST route `target` (which is_post_route accepts) for a parsed body (the
// empty object when the request had none or it was not JSON). Throws std::invalid_argument for
// a body or field of the wrong type, and what the route's operations throw.
Answer answer_post_route(WindowApp& app, const std::string& target, const Json& body);

}  // namespace talvex
