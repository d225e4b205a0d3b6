#include "window/http.h"

#include <httplib.h>

#include <algorithm>
#include <string_view>

#include "platform/errors.h"
#include "window/page.h"
#include "window/routes.h"

namespace talvex {
namespace {

constexpr const char* JSON_TYPE = "application/json; charset=utf-8";
constexpr std::size_t MAX_BODY = 1 << 20;

void send_text(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(text, JSON_TYPE);
}

void send_json(httplib::Response& response, int status, const Json& body) {
  send_text(response, status, json_text(body));
}

void send_answer(httplib::Response& response, const Answer& answer) {
  if (answer.text) {
    send_text(response, answer.status, *answer.text);
  } else {
    send_json(response, answer.status, answer.body);
  }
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

// The page with the session secret in its meta element, or with that element left empty.
std::string page_with_secret(std::string_view secret) {
  static constexpr std::string_view SLOT = R"(<meta name="talvex-session" content="">)";
  std::string page(page_html());
  const std::size_t at = page.find(SLOT);
  if (at != std::string::npos && !secret.empty()) {
    page.insert(at + SLOT.size() - 2, secret);
  }
  return page;
}

// A JSON object, or absent when the text is not one (an empty text is the empty object).
std::optional<Json> json_object(const std::string& text) {
  if (text.empty()) return Json::object();
  Json body = Json::parse(text, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

}  // namespace

Handler::Handler(std::shared_ptr<WindowApp> app, std::shared_ptr<Session> session, int port)
    : app_(std::move(app)),
      session_(std::move(session)),
      origin_("http://127.0.0.1:" + std::to_string(port)),
      page_path_("/" + session_->start_token()) {}

Handler make_handler(std::shared_ptr<WindowApp> app, std::shared_ptr<Session> session, int port) {
  return Handler(std::move(app), std::move(session), port);
}

bool Handler::origin_ok(const httplib::Request& request) const {
  const std::string origin = request.get_header_value("Origin");
  if (!origin.empty()) return origin == origin_;
  if (starts_with(request.get_header_value("Referer"), origin_ + "/")) return true;
  return request.target == page_path_;
}

bool Handler::session_ok(const httplib::Request& request) const {
  // Two secrets are one too many, even when one of them is right: no second credential may
  // ride along with the page's.
  if (request.get_header_value_count(SESSION_HEADER) != 1) return false;
  return session_->is_secret(request.get_header_value(SESSION_HEADER));
}

bool Handler::allowed(const httplib::Request& request) const {
  if (!origin_ok(request)) return false;
  return !starts_with(request.target, "/api/") || session_ok(request);
}

void Handler::serve_page(const std::string& target, httplib::Response& response) const {
  response.status = 200;
  const bool first = target == page_path_ && session_->redeem(target.substr(1), app_->now());
  response.set_header("Cache-Control", "no-store");
  response.set_header("Referrer-Policy", "same-origin");
  response.set_content(page_with_secret(first ? session_->secret() : ""),
                       "text/html; charset=utf-8");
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
      send_answer(response, *answer);
    }
  } catch (const std::exception& e) {
    send_failure(response, e);
  }
  return true;
}

void Handler::answer_post(const httplib::Request& request, httplib::Response& response,
                          const std::function<bool(std::string&)>& read_body,
                          const std::function<void()>& body_read) const {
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
  if (body_read) body_read();
  if (!allowed(request)) {
    send_error(response, 403, "forbidden");
    return;
  }
  if (!is_post_route(request.target)) {
    send_error(response, 404, "not found");
    return;
  }
  // Garbage is refused rather than read as no fields at all, which some routes take as
  // "everything" (an export of every chat).
  std::optional<Json> body = json_object(text);
  if (!body) {
    send_error(response, 400, "The request body is not a JSON object.");
    return;
  }
  try {
    Answer answer = answer_post_route(*app_, request.target, *body);
    send_answer(response, answer);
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
