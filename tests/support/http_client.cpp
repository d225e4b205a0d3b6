/*
 * Composes request text and takes raw replies apart; the platform's send_raw collects the bytes
 * and passes them to parse_reply. The body is whatever follows the blank line, with no length
 * check or chunk decoding.
 */
#include "support/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace talvex::testing {
namespace {

// The unsigned char parameter matters: std::tolower is undefined for negative values.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

HttpReply parse_reply(const std::string& raw) {
  HttpReply reply;
  const std::size_t end = raw.find("\r\n\r\n");
  if (raw.compare(0, 5, "HTTP/") != 0 || end == std::string::npos) return reply;
  std::size_t line_end = raw.find("\r\n");
  // In "HTTP/1.1 404 Not Found" the first space is at 8, so the three characters from 9 give 404.
  reply.status = std::stoi(raw.substr(raw.find(' ') + 1, 3));
  std::size_t pos = line_end + 2;
  // end is where the last header's own line break starts, so each search finds one and pos
  // finishes at end + 2.
  while (pos < end) {
    line_end = raw.find("\r\n", pos);
    const std::string line = raw.substr(pos, line_end - pos);
    const std::size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers.emplace_back(line.substr(0, colon), value);
    pos = line_end + 2;
  }
  reply.body = raw.substr(end + 4);
  return reply;
}

std::string HttpReply::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) return value;
  }
  return "";
}

std::size_t HttpReply::header_count(const std::string& name) const {
  return static_cast<std::size_t>(std::count_if(headers.begin(), headers.end(), [&](const auto& h) {
    return lower(h.first) == lower(name);
  }));
}

Json HttpReply::json() const {
  // Parsing without exceptions turns a bad body into a recorded test failure, and the test carries
  // on.
  Json value = Json::parse(body, nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << "not JSON: " << body;
  return value;
}

std::string request_text(const std::string& method, const std::string& target,
                         const Headers& headers, const std::string* body) {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  // A null body sends no Content-Length, while an empty one sends "Content-Length: 0".
  if (body) text += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  text += "\r\n";
  if (body) text += *body;
  return text;
}

}  // namespace talvex::testing
