#pragma once

// A deliberately plain HTTP client for tests of the local web server: it sends exactly the
// bytes it is given (odd lengths, raw targets, any headers) and reads the answer until the
// server closes the connection.

#include <string>
#include <utility>
#include <vector>

#include "window/job.h"

namespace talvex::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  int status = 0;   // 0 when the server closed without an answer
  Headers headers;  // as sent, in order
  std::string body;

  // The value of the first header of that name (any letter case); empty when absent.
  std::string header(const std::string& name) const;
  // How many headers of that name the answer has.
  std::size_t header_count(const std::string& name) const;
  // The body as JSON; fails the test when it is not.
  Json json() const;
};

// The answer in `raw`, the bytes a server sent; status 0 when they are no HTTP answer.
HttpReply parse_reply(const std::string& raw);

// Connects to 127.0.0.1:<port>, sends `bytes`, optionally closes the sending side, and reads
// the answer (10 seconds at most). Throws std::runtime_error when it cannot connect.
HttpReply send_raw(int port, const std::string& bytes, bool close_sending = false);

// A request with the given headers, plus "Host" and, when `body` is given, "Content-Length".
std::string request_text(const std::string& method, const std::string& target,
                         const Headers& headers, const std::string* body = nullptr);

}  // namespace talvex::testing
