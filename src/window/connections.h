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
#include <unordered_set>

#include "platform/clock.h"

namespace talvex {

// The connections that the window's server serves at once.
//
// Each connection is served on a thread of its own (a request that waits for a folder dialog
// must not hold up the status polls), but at most `threads` at a time: a program that opens a
// thousand connections and sends nothing must not make a thousand threads, nor hold a
// descriptor for each. When a connection arrives with every thread taken, the connection that
// has been reading its request for the longest is cut off (its socket shut, so that its read
// fails at once) and the newcomer takes its thread, provided that it has been reading for
// `slow_after` at least. The page's requests arrive whole within a moment, so the ones still
// reading after that are the slow ones; one that has only just been taken is a request that a
// busy machine has not yet got round to reading, and cutting it off would turn away the page's
// own polls. Connections whose request has been read are never cut off, and a newcomer that
// finds none to cut waits for a thread, which the oldest reader gives up once it is slow
// (gives_way). A freed thread takes the newest waiting connection first (under a flood, the
// oldest ones are the flood's), and when too many wait the oldest is given up, so that the
// descriptors held stay few. A thread that has served a connection rests until the next one
// comes or the pool closes, so that a steady stream of polls makes no threads.
//
// Any thread may call every member.
class ConnectionPool {
 public:
  // `clock` (which must outlive the pool) tells how long connections have been reading; the
  // system's steady clock when absent.
  ConnectionPool(std::size_t threads, std::size_t waiting, std::chrono::milliseconds slow_after,
                 const Clock* clock = nullptr);
  // Ends the resting threads and waits until every thread has ended; connections still waiting
  // for a thread are served first. Must not run on one of the pool's threads unless every
  // thread has ended (a server whose threads keep it alive destroys it on the last one).
  ~ConnectionPool();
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
  // Asked by a connection that has waited for its request a while: true, and the mark is passed,
  // when it is the oldest reader, slow, and a connection waits for a thread; its thread should
  // then end it. Also true for a mark that was cut off and not yet passed to read_done: a wait
  // on a socket that another thread shuts is not always woken (seen on Windows under Wine), and
  // the connection would otherwise hold its thread until its own read limit.
  bool gives_way(std::uint64_t mark);

  // The threads serving connections now (not those resting).
  std::size_t running() const;

  // For the end of the program: cuts off every connection still reading (and every one that
  // starts reading from now on), ends the resting threads and lets every other one end once it
  // has served, then waits at most `wait` for the pool's threads to end, so that few if any
  // still run while the program's statics are torn down. Returns whether all ended.
  // Connections that are being answered are not cut off.
  bool close(std::chrono::milliseconds wait);

 private:
  struct Reader {
    std::uint64_t mark;
    socket_t sock;
    double since;  // clock_ seconds
  };
  void work(std::function<void()> serve);
  void cut_off_slow_reader();    // REQUIRES: lock_ held
  void cut_off_oldest_reader();  // REQUIRES: lock_ held, readers_ not empty

  const std::size_t threads_;
  const std::size_t waiting_limit_;
  const double slow_after_;  // seconds
  const Clock& clock_;
  mutable std::mutex lock_;
  std::condition_variable thread_ended_;  // signalled with lock_ when a thread ends
  std::condition_variable work_;  // signalled with lock_ for resting threads: work or closing
  bool closing_ = false;          // guarded by lock_
  std::size_t threads_alive_ = 0;  // guarded by lock_
  std::size_t resting_ = 0;        // guarded by lock_: the threads waiting for work_
  // Guarded by lock_: the connections not yet taken by a thread, the newest last; as many of
  // them as there are resting threads are about to be taken, the others wait for a thread.
  std::deque<std::function<void()>> waiting_;
  std::list<Reader> readers_;                    // guarded by lock_, oldest first
  std::unordered_set<std::uint64_t> cut_;        // guarded by lock_: cut off, read_done not yet
  std::uint64_t next_mark_ = 1;                  // guarded by lock_
};

}  // namespace talvex
