// The window's local server under abuse: oversized bodies and heads, connections that never
// send anything, and requests that are not HTTP. It refuses what it must and keeps answering the
// page's requests throughout. What needs a count of this process's threads or a limit on open
// files is in http_abuse_posix_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "robustness/http_abuse_fixture.h"

namespace talvex::http_abuse_test {
namespace {

using Clock = std::chrono::steady_clock;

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
}  // namespace talvex::http_abuse_test
