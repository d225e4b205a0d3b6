// Work spread over a few threads that all end before the call does.
#include "export/side_by_side.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace talvex {
namespace {

TEST(SideBySide, CallsEveryIndexOnceWithWorkersBelowTheThreads) {
  struct Case {
    std::size_t count, threads;
  };
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{7, 1}, Case{300, 4}, Case{5, 0}, Case{3, 8}}) {
    SCOPED_TRACE(std::to_string(c.count) + " on " + std::to_string(c.threads));
    std::mutex lock;
    std::multiset<std::size_t> seen;
    std::set<std::thread::id> ids;
    std::set<std::size_t> workers;
    side_by_side(c.count, c.threads, [&](std::size_t i, std::size_t worker) {
      const std::lock_guard<std::mutex> held(lock);
      seen.insert(i);
      ids.insert(std::this_thread::get_id());
      workers.insert(worker);
    });
    std::multiset<std::size_t> expected;
    for (std::size_t i = 0; i < c.count; ++i) expected.insert(i);
    EXPECT_EQ(seen, expected);
    EXPECT_LE(ids.size(), std::max<std::size_t>(c.threads, 1));
    if (!workers.empty()) {
      EXPECT_LT(*workers.rbegin(), std::max<std::size_t>(c.threads, 1));
    }
  }
}

TEST(SideBySide, TheFirstFailureComesOutOnceTheRestHaveStopped) {
  for (const std::size_t threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::atomic<int> running{0}, later{0};
    std::string error;
    try {
      side_by_side(1000, threads, [&](std::size_t i, std::size_t) {
        ++running;
        if (i > 10) ++later;
        --running;
        if (i == 10 || i == 20) throw std::runtime_error("part " + std::to_string(i) + " failed");
      });
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    // No thread is still in the work when the call returns.
    EXPECT_EQ(running, 0);
    if (threads == 1) {
      // One thread takes the indexes in order and none after the failure.
      EXPECT_EQ(error, "part 10 failed");
      EXPECT_EQ(later, 0);
    } else {
      EXPECT_TRUE(error == "part 10 failed" || error == "part 20 failed") << error;
    }
  }
}

}  // namespace
}  // namespace talvex
