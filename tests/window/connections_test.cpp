#include "window/connections.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/socket_pair.h"
#include "window/server_socket.h"

namespace talvex {
namespace {

// Jobs that record the order they start in; held ones then wait until the test opens the gate.
class Gate {
 public:
  std::function<void()> job(std::string name, bool held) {
    return [this, name, held] {
      std::unique_lock hold(lock_);
      started_.push_back(name);
      changed_.notify_all();
      if (held) changed_.wait(hold, [this] { return open_; });
    };
  }
  void open() {
    std::lock_guard hold(lock_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until `count` jobs have started; returns their names in order.
  std::vector<std::string> started(std::size_t count) {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [&] { return started_.size() >= count; });
    return started_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> started_;  // guarded by lock_
  bool open_ = false;                 // guarded by lock_
};

// The pool's threads hold nothing that keeps it alive here: it must outlive them.
void wait_until_idle(const ConnectionPool& pool) {
  while (pool.running() > 0) std::this_thread::yield();
}

TEST(ConnectionPool, RunsAtMostItsThreadsTakesTheNewestWaitingAndGivesUpTheOldest) {
  Gate gate;
  ConnectionPool pool(1, 2);
  EXPECT_FALSE(pool.enqueue(gate.job("a", true), nullptr));
  EXPECT_EQ(gate.started(1), std::vector<std::string>{"a"});
  EXPECT_FALSE(pool.enqueue(gate.job("b", false), nullptr));
  EXPECT_FALSE(pool.enqueue(gate.job("c", false), nullptr));
  // Two wait already: the oldest of them comes back for the caller to end.
  std::function<void()> given_up = pool.enqueue(gate.job("d", false), nullptr);
  ASSERT_TRUE(given_up);
  given_up();
  EXPECT_EQ(gate.started(2), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(pool.running(), 1u);
  gate.open();
  EXPECT_EQ(gate.started(4), (std::vector<std::string>{"a", "b", "d", "c"}));
  wait_until_idle(pool);
}

using Pair = testing::SocketPair;

TEST(ConnectionPool, ANewcomerAtTheLimitCutsOffTheOldestStillReadingOnly) {
  Gate gate;
  ConnectionPool pool(2, 8);
  pool.enqueue(gate.job("x", true), nullptr);
  pool.enqueue(gate.job("y", true), nullptr);
  gate.started(2);
  Pair done, old_reader, new_reader;
  const std::uint64_t done_mark = pool.reading(done.server);
  pool.reading(old_reader.server);
  pool.reading(new_reader.server);
  pool.read_done(done_mark);

  pool.enqueue(gate.job("1", false), nullptr);
  EXPECT_FALSE(done.cut_off());
  EXPECT_TRUE(old_reader.cut_off());
  EXPECT_FALSE(new_reader.cut_off());
  pool.enqueue(gate.job("2", false), nullptr);
  EXPECT_TRUE(new_reader.cut_off());
  // None left to cut: the next one only waits.
  pool.enqueue(gate.job("3", false), nullptr);
  EXPECT_FALSE(done.cut_off());
  // Below the limit nobody is cut off.
  gate.open();
  gate.started(5);
  Pair later;
  const std::uint64_t mark = pool.reading(later.server);
  wait_until_idle(pool);
  pool.enqueue(gate.job("4", false), nullptr);
  EXPECT_FALSE(later.cut_off());
  pool.read_done(mark);
  gate.started(6);
  wait_until_idle(pool);
}

TEST(ConnectionPool, ClosingCutsOffEveryReaderAndWaitsForTheThreads) {
  ConnectionPool pool(4, 8);
  Pair first, second, answering;
  const std::uint64_t answered = pool.reading(answering.server);
  pool.read_done(answered);
  // Two connections that read until their socket is shut, as a slow client's would.
  for (Pair* pair : {&first, &second}) {
    const socket_t end = pair->server;
    pool.enqueue(
        [&pool, end] {
          const std::uint64_t mark = pool.reading(end);
          // As the server's connections read: a wait for bytes, then the read (Windows does not
          // wake a read already blocked on a socket that is shut, but it does end the wait).
          char byte;
          while (wait_socket(end, false, std::chrono::seconds(60)) &&
                 receive_some(end, &byte, 1) > 0) {
          }
          pool.read_done(mark);
        },
        nullptr);
  }
  while (!(pool.running() == 2)) std::this_thread::yield();
  EXPECT_TRUE(pool.close(std::chrono::seconds(10)));
  EXPECT_EQ(pool.running(), 0u);
  EXPECT_TRUE(first.cut_off());
  EXPECT_TRUE(second.cut_off());
  EXPECT_FALSE(answering.cut_off());
  // A connection that starts reading after the close is cut off at once.
  Pair late;
  pool.reading(late.server);
  EXPECT_TRUE(late.cut_off());
}

}  // namespace
}  // namespace talvex
