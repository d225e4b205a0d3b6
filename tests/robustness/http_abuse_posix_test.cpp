// The window's local server under many slow connections: few threads serve them, and the real
// program at a low limit on open files still answers the page. POSIX's: the threads are counted
// in /proc, and prlimit sets the limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "robustness/http_abuse_fixture.h"
#include "support/background_program.h"
#include "support/temp_dir.h"

namespace talvex::http_abuse_test {
namespace {

std::size_t threads_of_this_process() { return testing::entries_in("/proc/self/task"); }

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
}  // namespace talvex::http_abuse_test
