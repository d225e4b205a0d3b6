// The window's local server under abuse: oversized bodies and heads, connections that never
// send anything or send it a byte at a time, and requests that are not HTTP. It refuses what it
// must, holds its threads and descriptors within bounds, and keeps answering the page's
// requests throughout.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "support/background_program.h"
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
  // Sends the bytes, or what of them the socket takes; a closed peer is no error here.
  void send_text(const std::string& bytes) {
    if (fd_ >= 0) (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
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

struct Flood {
  std::size_t sent = 0;
  HttpReply reply;
};

// Sends `start`, then `line` over and over up to `most` bytes in all, reading whatever the
// server answers as it comes; then reads on until the server closes (10 seconds at most).
Flood flood(int port, const std::string& start, const std::string& line, std::size_t most) {
  Flood result;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "cannot connect";
    if (fd >= 0) ::close(fd);
    return result;
  }
  std::string lines;
  while (lines.size() < 64 * 1024) lines += line;
  std::string pending = start + lines;
  std::string raw;
  bool sending = true;
  char buffer[65536];
  for (;;) {
    pollfd p{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      raw.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    const std::size_t size = std::min(pending.size(), most - result.sent);
    const ssize_t n = ::send(fd, pending.data(), size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) sending = false;
    if (n > 0) {
      result.sent += static_cast<std::size_t>(n);
      pending.erase(0, static_cast<std::size_t>(n));
      if (pending.size() < lines.size()) pending += lines;
    }
    if (result.sent >= most) sending = false;
  }
  ::close(fd);
  result.reply = testing::parse_reply(raw);
  return result;
}

std::size_t threads_of_this_process() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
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

TEST_F(HttpAbuse, AHeadOverItsLimitsIsAnswered431WithoutReadingTheRest) {
  struct Case {
    const char* what;
    std::string start;
    std::string line;
    std::size_t most;
  };
  const Case cases[] = {
      // Unending header lines: the server must not keep them all.
      {"64 MiB of header lines", "GET /api/status HTTP/1.1\r\n", "X-Flood: y\r\n", 64 * MIB},
      {"64 MiB of header lines with the page's credentials",
       [this] {
         const std::string whole = testing::request_text("GET", "/api/status", server_.page_headers());
         return whole.substr(0, whole.size() - 2);  // the head goes on
       }(),
       "X-Flood: y\r\n", 64 * MIB},
      {"one header line without end", "GET /api/status HTTP/1.1\r\nX-Flood: ", "yyyyyyyy",
       64 * MIB},
      // Few bytes, too many lines.
      {"150 header lines", "GET /api/status HTTP/1.1\r\n", "X: y\r\n", 150 * 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Flood result = flood(server_.port(), c.start, c.line, c.most);
    EXPECT_EQ(result.reply.status, 431);
    EXPECT_EQ(result.reply.json(), (Json{{"error", "request headers too large"}}));
    EXPECT_EQ(result.reply.header("Content-Length"), std::to_string(result.reply.body.size()));
    // What the sockets' buffers hold, and what the server drops after answering, is far less.
    EXPECT_LT(result.sent, 24 * MIB);
    EXPECT_TRUE(status_answers());
  }
  // A page request with many headers, but within the limits, is answered as usual.
  Headers many = server_.page_headers();
  for (int i = 0; i < 80; ++i) many.emplace_back("X-" + std::to_string(i), std::string(200, 'v'));
  EXPECT_EQ(testing::send_raw(server_.port(), testing::request_text("GET", "/api/status", many))
                .status,
            200);
}

TEST_F(HttpAbuse, ManySlowConnectionsGetFewThreadsAndThePageIsStillAnswered) {
  const std::size_t before = threads_of_this_process();
  std::vector<std::unique_ptr<SilentConnection>> slow;
  for (int i = 0; i < 300; ++i) {
    slow.push_back(std::make_unique<SilentConnection>(server_.port()));
    ASSERT_TRUE(slow.back()->connected()) << "connection " << i;
    slow.back()->send_text("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
  }
  for (int i = 0; i < 20; ++i) {
    for (auto& c : slow) c->send_text("y");
    ASSERT_TRUE(status_answers()) << "poll " << i;
    EXPECT_LE(server_.server().serving_threads(), ServerLimits{}.threads);
  }
  // The test's own threads and the server's loop, its main loop and the pool: far from 300.
  EXPECT_LE(threads_of_this_process(), before + ServerLimits{}.threads + 4);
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

namespace talvex {
namespace {

// The real program with few descriptors, against connections that trickle a byte now and then
// so that no wait for a single read ever times out: the page's requests are still answered.
TEST(HttpAbuseOfTheProgram, TricklingConnectionsAtTheDescriptorLimitHoldUpNoRequest) {
  testing::TempDir home;
  fs::create_directories(home / "tmp");
  testing::BackgroundProgram program(
      "/usr/bin/prlimit", {"--nofile=128:128", TALVEX_BINARY, "--serve"},
      {{"HOME", home.path().string()}, {"TMPDIR", (home / "tmp").string()}, {"LANG", "C.UTF-8"}});
  auto line = program.wait_for_output("\n", std::chrono::seconds(10));
  ASSERT_TRUE(line.has_value());
  const std::string prefix = "Talvex: http://127.0.0.1:";
  const int port = std::stoi(line->substr(prefix.size()));
  const std::string token = line->substr(line->rfind('/') + 1, 16);
  const std::string page = testing::send_raw(port, testing::request_text("GET", "/" + token, {})).body;
  const std::string slot = R"(<meta name="talvex-session" content=")";
  const std::string secret = page.substr(page.find(slot) + slot.size(), 43);
  const Headers headers = {{"Origin", "http://127.0.0.1:" + std::to_string(port)},
                           {"X-Talvex-Session", secret}};

  std::vector<std::unique_ptr<SilentConnection>> slow;
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<SilentConnection>(port));
    slow.back()->send_text("GET /api/status HTTP/1.1\r\nX-Slow: ");
  }
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      for (auto& c : slow) c->send_text("y");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  for (int i = 0; i < 10; ++i) {
    HttpReply reply =
        testing::send_raw(port, testing::request_text("GET", "/api/status", headers));
    EXPECT_EQ(reply.status, 200) << "request " << i;
  }
  stop = true;
  trickle.join();
  program.signal(SIGINT);
  EXPECT_EQ(program.wait(std::chrono::seconds(10)), std::optional<int>(0));
}

}  // namespace
}  // namespace talvex
