#pragma once

#include <filesystem>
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

// The source that a folder chosen as "an iPhone backup" stands for: the folder itself when it
// is a backup (refused or not), else the newest backup among its direct sub-folders that
// recognition does not refuse, else a "db" source for a "ChatStorage.sqlite" in it. Absent
// when none. Throws std::filesystem::filesystem_error when the folder cannot be listed.
std::optional<Source> backup_in_folder(const std::filesystem::path& folder);

}  // namespace talvex
