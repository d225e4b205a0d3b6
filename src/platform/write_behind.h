#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvex {

// A second thread that does a writer's file work (writes, copies, closes, renames) in the order
// it is given, so that the thread that formats the output does not wait for the system. What
// waits to be done is capped in bytes: queue() blocks while more is waiting. The first failure
// of the work is kept and thrown on the giving thread at its next queue() or at finish(); work
// given after a failure is dropped unrun. Any thread may give work; the order is that of the
// calls to queue().
class WriteBehind {
 public:
  // The bytes that may wait at most; one piece of work larger than that waits alone.
  static constexpr std::size_t DEFAULT_CAP = std::size_t{4} << 20;

  explicit WriteBehind(std::size_t cap = DEFAULT_CAP);
  // Does the work queued (no more than the cap: what a giver finished before it stopped is
  // still written whole) unless some of it failed, and joins the thread. Work dropped or done
  // lets go of its files, so a file that was never committed is deleted.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Queues `work`, which counts `bytes` against the cap. Throws the first failure of the work
  // queued before, and then queues nothing.
  void queue(std::size_t bytes, std::function<void()> work);
  // Waits until all queued work is done; throws its first failure.
  void finish();

  // A buffer for bytes to be queued, empty, from those given back: a writer that gathers its
  // bytes then does not allocate and fault in fresh memory for every piece.
  std::string take_buffer();
  // Gives a buffer back once its bytes are written; any thread.
  void give_back(std::string buffer);

 private:
  struct Work {
    std::size_t bytes;
    std::function<void()> run;
  };
  void serve();
  void rethrow_failure();  // REQUIRES: lock_ held

  const std::size_t cap_;
  std::mutex lock_;  // guards what follows
  std::condition_variable changed_;
  std::deque<Work> waiting_;
  std::size_t waiting_bytes_ = 0;
  bool busy_ = false;     // the thread is doing a piece of work
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::string> spare_;  // buffers given back
  std::thread thread_;  // last: started once the rest is made
};

}  // namespace talvex
