#include "window/http.h"

#include <httplib.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <string_view>

#include "platform/errors.h"
#include "window/page.h"
#include "window/routes.h"

namespace talvex {
namespace {

constexpr const char* JSON_TYPE = "application/json; charset=utf-8";
constexpr std::size_t MAX_BODY = 1 << 20;

void send_json(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  // ASCII only: every other character escaped, and invalid UTF-8 from a database replaced
  // rather than failing the answer.
  response.set_content(body.dump(-1, ' ', true, Json::error_handler_t::replace), JSON_TYPE);
}

void send_error(httplib::Response& response, int status, const std::string& text) {
  send_json(response, status, Json{{"error", text}});
}

void send_failure(httplib::Response& response, const std::exception& error) {
  send_error(response, 500, failure_text(error));
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The declared body length: 0 when the header is missing or empty; absent when it is not one
// whole number of a size we accept, or appears more than once.
std::optional<std::size_t> declared_length(const httplib::Request& request) {
  const std::size_t headers = request.get_header_value_count("Content-Length");
  if (headers == 0) return 0;
  if (headers > 1) return std::nullopt;
  const std::string text = request.get_header_value("Content-Length");
  if (text.empty()) return 0;
  if (text.size() > 9 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(std::stoul(text));
}

// The value of a cookie named `name` in one "Cookie" header, when it is there.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const std::size_t end = std::min(header.find(';'), header.size());
    std::string_view pair = header.substr(0, end);
    header.remove_prefix(std::min(end + 1, header.size()));
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
  }
  return std::nullopt;
}

// The text without timing that depends on where it first differs from the secret.
bool same_secret(std::string_view given, const std::string& secret) {
  return given.size() == secret.size() &&
         CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

}  // namespace

Handler::Handler(std::shared_ptr<WindowApp> app, std::string token, int port)
    : app_(std::move(app)),
      token_(std::move(token)),
      origin_("http://127.0.0.1:" + std::to_string(port)),
      page_path_("/" + token_),
      cookie_name_("talvex_" + std::to_string(port)) {}

Handler make_handler(std::shared_ptr<WindowApp> app, std::string token, int port) {
  return Handler(std::move(app), std::move(token), port);
}

bool Handler::origin_ok(const httplib::Request& request) const {
  const std::string origin = request.get_header_value("Origin");
  if (!origin.empty()) return origin == origin_;
  if (starts_with(request.get_header_value("Referer"), origin_ + "/")) return true;
  return request.target == page_path_;
}

bool Handler::cookie_ok(const httplib::Request& request) const {
  const std::size_t headers = request.get_header_value_count("Cookie");
  for (std::size_t i = 0; i < headers; ++i) {
    const std::string header = request.get_header_value("Cookie", i);
    auto value = cookie_value(header, cookie_name_);
    if (value && same_secret(*value, token_)) return true;
  }
  return false;
}

bool Handler::allowed(const httplib::Request& request) const {
  if (!origin_ok(request)) return false;
  return !starts_with(request.target, "/api/") || cookie_ok(request);
}

void Handler::serve_page(const std::string& target, httplib::Response& response) const {
  response.status = 200;
  // Only the page path hands out the cookie: it is the one address that holds the token.
  if (target == page_path_) {
    response.set_header("Set-Cookie",
                        cookie_name_ + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
  }
  response.set_content(std::string(page_html()), "text/html; charset=utf-8");
}

bool Handler::answer_head(const httplib::Request& request, httplib::Response& response) const {
  if (request.method != "GET" && request.method != "POST") {
    send_error(response, 501, "Not implemented.");
    return true;
  }
  if (request.method == "POST") {
    if (!declared_length(request)) {
      send_error(response, 400, "The Content-Length header is not a whole number.");
      return true;
    }
    if (request.has_header("Transfer-Encoding")) {
      send_error(response, 400, "Request bodies must state their length.");
      return true;
    }
    return false;
  }
  const std::string& target = request.target;
  if (target == "/" || target == page_path_) {
    serve_page(target, response);
    return true;
  }
  if (!allowed(request)) {
    send_error(response, 403, "forbidden");
    return true;
  }
  try {
    std::optional<Answer> answer = answer_get_route(*app_, target);
    if (!answer) {
      send_error(response, 404, "not found");
    } else {
      send_json(response, answer->status, answer->body);
    }
  } catch (const std::exception& e) {
    send_failure(response, e);
  }
  return true;
}

void Handler::answer_post(const httplib::Request& request, httplib::Response& response,
                          const std::function<bool(std::string&)>& read_body) const {
  // The body is read before any answer: closing a connection with unread bytes resets it,
  // and the client might then never see the answer.
  const std::size_t length = declared_length(request).value_or(0);
  std::string text;
  if (length > MAX_BODY) {
    send_error(response, 413, "request too large");
    return;
  }
  if (length > 0 && (!read_body(text) || text.size() != length)) {
    send_error(response, 400, "The request body is shorter than its Content-Length.");
    return;
  }
  if (!allowed(request)) {
    send_error(response, 403, "forbidden");
    return;
  }
  if (!is_post_route(request.target)) {
    send_error(response, 404, "not found");
    return;
  }
  Json body = Json::parse(text, nullptr, false);
  if (text.empty() || body.is_discarded()) body = Json::object();
  try {
    Answer answer = answer_post_route(*app_, request.target, body);
    send_json(response, answer.status, answer.body);
  } catch (const std::exception& e) {
    send_failure(response, e);
  }
}

void Handler::answer_server_error(const httplib::Request& request,
                                  httplib::Response& response) const {
  if (!response.body.empty()) return;
  if (request.method != "GET" && request.method != "POST") {
    send_error(response, 501, "Not implemented.");
    return;
  }
  const int status = response.status >= 400 ? response.status : 400;
  send_error(response, status,
             status == 413 ? "request too large" : "The request could not be read.");
}

}  // namespace talvex
