#include "window/connections.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_clock.h"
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
  ConnectionPool pool(1, 2, std::chrono::milliseconds(0));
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

// A thread that has served rests and serves the next connections: a steady stream of them
// makes no new threads. A thread-local count tells threads apart where their ids are reused.
TEST(ConnectionPool, AThreadThatHasServedTakesTheNextConnectionsAndCloseEndsIt) {
  thread_local int served_here = 0;
  std::mutex lock;
  std::vector<int> counts;  // guarded by lock: what each connection found on its thread
  auto serve = [&] {
    std::lock_guard hold(lock);
    counts.push_back(++served_here);
  };
  ConnectionPool pool(4, 8, std::chrono::milliseconds(0));
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(pool.enqueue(serve, nullptr));
    // One at a time: each finds the last one's thread resting.
    for (;;) {
      std::lock_guard hold(lock);
      if (counts.size() == static_cast<std::size_t>(i + 1) && pool.running() == 0) break;
    }
  }
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(pool.running(), 0u);  // resting threads are not running ones
  EXPECT_TRUE(pool.close(std::chrono::seconds(10)));
}

using Pair = testing::SocketPair;

constexpr std::chrono::milliseconds SLOW{200};

TEST(ConnectionPool, ANewcomerAtTheLimitCutsOffTheOldestSlowReaderOnly) {
  Gate gate;
  testing::FakeClock clock;
  ConnectionPool pool(2, 8, SLOW, &clock);
  pool.enqueue(gate.job("x", true), nullptr);
  pool.enqueue(gate.job("y", true), nullptr);
  gate.started(2);
  Pair done, old_reader, new_reader;
  const std::uint64_t done_mark = pool.reading(done.server);
  pool.reading(old_reader.server);
  clock.advance(0.1);
  pool.reading(new_reader.server);
  pool.read_done(done_mark);

  // Nobody has been reading for long enough: a busy machine's requests not yet read.
  clock.advance(0.05);
  pool.enqueue(gate.job("1", false), nullptr);
  EXPECT_FALSE(old_reader.cut_off());
  EXPECT_FALSE(new_reader.cut_off());
  // The oldest is slow now, the newer one not yet.
  clock.advance(0.06);
  pool.enqueue(gate.job("2", false), nullptr);
  EXPECT_FALSE(done.cut_off());
  EXPECT_TRUE(old_reader.cut_off());
  EXPECT_FALSE(new_reader.cut_off());
  pool.enqueue(gate.job("3", false), nullptr);
  EXPECT_FALSE(new_reader.cut_off());
  clock.advance(0.1);
  pool.enqueue(gate.job("4", false), nullptr);
  EXPECT_TRUE(new_reader.cut_off());
  // None left to cut: the next one only waits.
  clock.advance(10);
  pool.enqueue(gate.job("5", false), nullptr);
  EXPECT_FALSE(done.cut_off());
  // Below the limit nobody is cut off, however long they read.
  gate.open();
  gate.started(7);
  Pair later;
  const std::uint64_t mark = pool.reading(later.server);
  wait_until_idle(pool);
  clock.advance(10);
  pool.enqueue(gate.job("6", false), nullptr);
  EXPECT_FALSE(later.cut_off());
  pool.read_done(mark);
  gate.started(8);
  wait_until_idle(pool);
}

TEST(ConnectionPool, TheOldestSlowReaderGivesWayOnlyWhenAConnectionWaits) {
  Gate gate;
  testing::FakeClock clock;
  ConnectionPool pool(1, 8, SLOW, &clock);
  pool.enqueue(gate.job("x", true), nullptr);
  gate.started(1);
  Pair a, b;
  const std::uint64_t first = pool.reading(a.server);
  const std::uint64_t second = pool.reading(b.server);
  clock.advance(1);
  EXPECT_FALSE(pool.gives_way(first));  // nobody waits
  clock.set(clock.now() - 1);
  pool.enqueue(gate.job("1", false), nullptr);
  EXPECT_FALSE(pool.gives_way(first));  // not slow yet
  clock.advance(0.3);
  EXPECT_FALSE(pool.gives_way(second));  // not the oldest
  EXPECT_TRUE(pool.gives_way(first));
  EXPECT_FALSE(pool.gives_way(first));  // passed already
  pool.read_done(second);
  EXPECT_FALSE(pool.gives_way(second));  // its request has been read
  EXPECT_FALSE(a.cut_off());  // the socket is its own thread's to end
  gate.open();
  gate.started(2);
  wait_until_idle(pool);
}

// Its next slice of waiting ends the connection even where the shutdown did not wake the wait.
TEST(ConnectionPool, AReaderCutOffIsToldToEndWhenItNextAsks) {
  Gate gate;
  testing::FakeClock clock;
  ConnectionPool pool(1, 8, SLOW, &clock);
  pool.enqueue(gate.job("x", true), nullptr);
  gate.started(1);
  Pair slow, closed;
  const std::uint64_t slow_mark = pool.reading(slow.server);
  clock.advance(1);
  pool.enqueue(gate.job("1", false), nullptr);  // cuts off the slow one
  ASSERT_TRUE(slow.cut_off());
  const std::uint64_t closed_mark = pool.reading(closed.server);
  EXPECT_TRUE(pool.gives_way(slow_mark));
  EXPECT_TRUE(pool.gives_way(slow_mark));  // until its thread is done with it
  pool.read_done(slow_mark);
  EXPECT_FALSE(pool.gives_way(slow_mark));
  EXPECT_FALSE(pool.gives_way(closed_mark));  // reading, not slow
  gate.open();
  gate.started(2);
  wait_until_idle(pool);
  EXPECT_TRUE(pool.close(std::chrono::seconds(10)));
  EXPECT_TRUE(closed.cut_off());
  EXPECT_TRUE(pool.gives_way(closed_mark));
}

TEST(ConnectionPool, ClosingCutsOffEveryReaderAndWaitsForTheThreads) {
  testing::FakeClock clock;
  ConnectionPool pool(4, 8, SLOW, &clock);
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
