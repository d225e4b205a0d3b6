// The window's local server under abuse: oversized bodies, connections that never send
// anything, and requests that are not HTTP. It refuses what it must and keeps answering the
// page's status polls throughout.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/http_client.h"
#include "support/served_app.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using testing::Headers;
using testing::HttpReply;
using testing::ServedApp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t MIB = 1 << 20;

Platform linux_home(const fs::path& home) {
  Platform p;
  p.system = System::other;
  p.home = home;
  return p;
}

// A connection that the test opens and leaves silent; closed when the object ends.
class SilentConnection {
 public:
  explicit SilentConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ =
        fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~SilentConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentConnection(const SilentConnection&) = delete;
  SilentConnection& operator=(const SilentConnection&) = delete;

  bool connected() const { return connected_; }
  // Has the server closed its side (the socket reads as ended or reset)?
  bool closed_by_server() const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char byte;
    return ::recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0;
  }

 private:
  int fd_;
  bool connected_ = false;
};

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

TEST_F(HttpAbuse, RefusesABodyOverOneMebibyteBeforeReadingIt) {
  // Only the head and a little of the body are sent: an answer that waited for the rest would
  // never come.
  for (bool authorised : {true, false}) {
    for (const std::string& length : {std::to_string(MIB + 1), std::string("999999999")}) {
      SCOPED_TRACE(length);
      HttpReply reply = post_with_length(length, std::string(1000, ' '), authorised);
      EXPECT_EQ(reply.status, 413);
      EXPECT_EQ(reply.json(), (Json{{"error", "request too large"}}));
    }
  }
  // One mebibyte itself is still read and answered.
  HttpReply whole = post_with_length(std::to_string(MIB), std::string(MIB - 2, ' ') + "{}");
  EXPECT_EQ(whole.status, 200) << whole.body;
  EXPECT_TRUE(status_answers());
}

TEST_F(HttpAbuse, SilentConnectionsAreClosedInTimeAndHoldUpNoOtherRequest) {
  std::vector<std::unique_ptr<SilentConnection>> silent;
  for (int i = 0; i < 200; ++i) {
    silent.push_back(std::make_unique<SilentConnection>(server_.port()));
    ASSERT_TRUE(silent.back()->connected()) << "connection " << i;
  }
  // While all of them are open and silent, the page's polls are answered.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(status_answers()) << "poll " << i;
  std::size_t open_now = 0;
  for (const auto& c : silent) open_now += c->closed_by_server() ? 0 : 1;
  EXPECT_GT(open_now, 0u) << "the server closed every silent connection at once";

  // The server's read timeout is a few seconds; a minute is far beyond it.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  std::size_t still_open = silent.size();
  while (still_open > 0 && Clock::now() < deadline) {
    ASSERT_TRUE(status_answers());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    still_open = 0;
    for (const auto& c : silent) still_open += c->closed_by_server() ? 0 : 1;
  }
  EXPECT_EQ(still_open, 0u) << "silent connections the server never closed";
  EXPECT_TRUE(status_answers());
}

TEST_F(HttpAbuse, RequestsThatAreNotHttpGetAnErrorOrAClosedConnection) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"binary garbage", std::string("\x00\xFF\x13\x37\r\n\r\n", 8)},
      {"a request line without a version", "GET /api/status\r\n\r\n"},
      {"a huge request line", "GET /" + std::string(200000, 'a') + " HTTP/1.1\r\n\r\n"},
      {"a huge header", "GET /api/status HTTP/1.1\r\nX: " + std::string(200000, 'b') + "\r\n\r\n"},
      {"ten thousand headers", "GET /api/status HTTP/1.1\r\n" +
                                   [] {
                                     std::string many;
                                     for (int i = 0; i < 10000; ++i)
                                       many += "X-" + std::to_string(i) + ": y\r\n";
                                     return many;
                                   }() +
                                   "\r\n"},
      {"a negative length", "POST /api/cancel HTTP/1.1\r\nContent-Length: -5\r\n\r\n"},
      {"two lengths",
       "POST /api/cancel HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}"},
      {"a chunked body",
       "POST /api/cancel HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n"},
      {"a head cut short", "GET /api/status HTTP/1.1\r\nHost: 127.0"},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    HttpReply reply = testing::send_raw(server_.port(), bytes, true);
    EXPECT_TRUE(reply.status == 0 || (reply.status >= 400 && reply.status < 600)) << reply.status;
    if (reply.status != 0 && !reply.body.empty()) {
      EXPECT_TRUE(reply.json().contains("error")) << reply.body;
    }
    EXPECT_TRUE(status_answers());
  }
}

}  // namespace
}  // namespace talvex
