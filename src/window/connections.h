#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace talvex {

// The connections that the window's server serves at once.
//
// Each connection is served on a thread of its own (a request that waits for a folder dialog
// must not hold up the status polls), but at most `threads` at a time: a program that opens a
// thousand connections and sends nothing must not make a thousand threads, nor hold a
// descriptor for each. When a connection arrives with every thread taken, the connection that
// has been reading its request for the longest is cut off (its socket shut, so that its read
// fails at once) and the newcomer takes its thread. The page's requests arrive whole within a
// moment, so the ones still reading are the slow ones; connections whose request has been read
// are never cut off, and a newcomer that finds none to cut waits for a thread. A freed thread
// takes the newest waiting connection first (under a flood, the oldest ones are the flood's),
// and when too many wait the oldest is given up, so that the descriptors held stay few.
//
// Any thread may call every member.
class ConnectionPool {
 public:
  ConnectionPool(std::size_t threads, std::size_t waiting);
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Runs `serve` on a thread of the pool, now or once one is free; `keep` lives as long as that
  // thread. When `waiting` connections already wait, the oldest of them is given up and
  // returned: the caller must end that connection itself. Otherwise returns an empty function.
  // When no thread can be made, runs `serve` on the calling thread.
  std::function<void()> enqueue(std::function<void()> serve, std::shared_ptr<void> keep);

  // The connection served on the calling thread reads its request from `sock` until the
  // returned mark is passed to read_done(); until then it may be cut off. Passing a mark
  // again, or one that was cut off, does nothing.
  std::uint64_t reading(socket_t sock);
  void read_done(std::uint64_t mark);

  // The threads serving connections now.
  std::size_t running() const;

  // For the end of the program: cuts off every connection still reading (and every one that
  // starts reading from now on), then waits at most `wait` for the pool's threads to end, so
  // that few if any still run while the program's statics are torn down. Returns whether all
  // ended. Connections that are being answered are not cut off.
  bool close(std::chrono::milliseconds wait);

 private:
  struct Reader {
    std::uint64_t mark;
    socket_t sock;
  };
  void work(std::function<void()> serve);
  void cut_off_oldest_reader();  // REQUIRES: lock_ held

  const std::size_t threads_;
  const std::size_t waiting_limit_;
  mutable std::mutex lock_;
  std::condition_variable idle_;                 // signalled when running_ drops to 0
  bool closing_ = false;                         // guarded by lock_
  std::size_t running_ = 0;                      // guarded by lock_
  std::deque<std::function<void()>> waiting_;   // guarded by lock_
  std::list<Reader> readers_;                    // guarded by lock_, oldest first
  std::uint64_t next_mark_ = 1;                  // guarded by lock_
};

}  // namespace talvex
