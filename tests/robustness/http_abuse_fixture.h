#pragma once

// The window's local server under abuse, and the clients that abuse it: silent or slow
// connections and floods of header lines. Shared by the abuse tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "support/http_client.h"
#include "support/raw_connection.h"
#include "support/served_app.h"
#include "support/temp_dir.h"

namespace talvex::http_abuse_test {

namespace fs = std::filesystem;
using testing::Headers;
using testing::HttpReply;
using testing::ServedApp;

inline constexpr std::size_t MIB = 1 << 20;

inline Platform linux_home(const fs::path& home) {
  Platform p;
  p.system = System::other;
  p.home = home;
  return p;
}

// A connection that the test opens and leaves silent, or sends a byte now and then: a closed
// peer is no error here.
class SilentConnection : public testing::RawConnection {
 public:
  using RawConnection::RawConnection;
  void send_text(const std::string& bytes) { (void)send_now(bytes); }
};

struct Flood {
  std::size_t sent = 0;
  HttpReply reply;
};

// Sends `start`, then `line` over and over up to `most` bytes in all, reading whatever the
// server answers as it comes; then reads on until the server closes (10 seconds at most).
inline Flood flood(int port, const std::string& start, const std::string& line,
                   std::size_t most) {
  Flood result;
  testing::RawConnection connection(port);
  if (!connection.connected()) {
    ADD_FAILURE() << "cannot connect";
    return result;
  }
  std::string lines;
  while (lines.size() < 64 * 1024) lines += line;
  std::string pending = start + lines;
  std::string raw;
  bool sending = true;
  for (;;) {
    const auto ready = connection.wait(10000, sending);
    if (ready == testing::RawConnection::Ready::nothing) break;
    if (ready == testing::RawConnection::Ready::readable) {
      if (connection.receive_now(raw) <= 0) break;
      continue;
    }
    const std::size_t size = std::min(pending.size(), most - result.sent);
    const long n = connection.send_now(std::string_view(pending).substr(0, size));
    if (n < 0) sending = false;
    if (n > 0) {
      result.sent += static_cast<std::size_t>(n);
      pending.erase(0, static_cast<std::size_t>(n));
      if (pending.size() < lines.size()) pending += lines;
    }
    if (result.sent >= most) sending = false;
  }
  result.reply = testing::parse_reply(raw);
  return result;
}

class HttpAbuse : public ::testing::Test {
 protected:
  HttpReply post_with_length(const std::string& length, const std::string& body_sent,
                             bool authorised = true) {
    Headers headers = authorised ? server_.page_headers() : Headers{};
    headers.emplace_back("Content-Type", "application/json");
    headers.emplace_back("Content-Length", length);
    return testing::send_raw(server_.port(),
                             testing::request_text("POST", "/api/cancel", headers) + body_sent);
  }

  bool status_answers() {
    HttpReply reply = server_.get("/api/status");
    return reply.status == 200 && reply.json().contains("running");
  }

  testing::TempDir home_;
  ServedApp server_{linux_home(home_.path())};
};

}  // namespace talvex::http_abuse_test
