/*
 * Shares indexed work among threads through one atomic counter, so a thread that finishes early
 * simply takes more.
 */
#include "export/side_by_side.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace talvex {

void side_by_side(std::size_t count, std::size_t threads,
                  const std::function<void(std::size_t, std::size_t)>& each) {
  std::atomic<std::size_t> next{0};
  std::mutex lock;  // guards failure
  std::exception_ptr failure;
  const auto work = [&](std::size_t worker) noexcept {
    for (std::size_t i; (i = next++) < count;) {
      try {
        each(i, worker);
      } catch (...) {
        const std::lock_guard<std::mutex> held(lock);
        if (!failure) failure = std::current_exception();
        // Later increments yield at least `count`, which ends the other loops after their current
        // call.
        next = count;
      }
    }
  };
  std::vector<std::thread> others;
  // The caller is worker 0: 8 threads for 3 indexes start two others, numbered 1 and 2.
  const std::size_t wanted = std::min(threads, count);
  try {
    while (others.size() + 1 < wanted) others.emplace_back(work, others.size() + 1);
  } catch (const std::system_error&) {
    // The system starts no more threads: those that run do the work.
  }
  work(0);
  for (std::thread& t : others) t.join();
  // After the joins nothing else touches `failure`, so no lock is needed.
  if (failure) std::rethrow_exception(failure);
}

}  // namespace talvex
