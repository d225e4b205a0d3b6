#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace talvex {

// While it lives, an interrupt (Ctrl-C, SIGINT) or a termination request (SIGTERM) deletes the
// given folder, prints "Interrupted." on the error stream and ends the process with status
// 128 + the signal's number (130 for an interrupt, 143 for a termination request).
// Create it on the main thread before any other thread starts; one at a time.
//
// After stop_gently(), the first such request only sets stopped_by() and gives the program
// STOP_GRACE seconds to wind up and destroy the guard itself (so that it can say what it left);
// when it has not by then, the cleanup above runs as before.
class InterruptCleanup {
 public:
  static constexpr double STOP_GRACE = 5.0;

  explicit InterruptCleanup(std::filesystem::path folder);
  ~InterruptCleanup();
  InterruptCleanup(const InterruptCleanup&) = delete;
  InterruptCleanup& operator=(const InterruptCleanup&) = delete;

  // Any thread; from then on a request asks the program to stop instead of ending it.
  void stop_gently() { gentle_ = true; }
  // The exit status the request asks for (130 or 143) once one came after stop_gently(), else
  // 0. Any thread.
  int stopped_by() const { return stopped_by_; }

  // For the platform's watcher, given a request's status: true when the program ended the
  // guard within the grace time (the request is then done with), false when the cleanup must
  // run (at once when not stopping gently or when a request already came).
  bool wait_for_gentle_end(int status);
  const std::filesystem::path& folder() const { return folder_; }
  // For the platform's watcher: deletes the folder while the program's threads still run.
  void remove_folder() const noexcept;

 private:
  // The destructor's first step: wakes wait_for_gentle_end.
  void mark_ended();

  std::filesystem::path folder_;
  std::atomic<bool> gentle_{false};
  std::atomic<int> stopped_by_{0};
  std::mutex ended_lock_;
  std::condition_variable ended_changed_;
  bool ended_ = false;  // guarded by ended_lock_
  std::thread watcher_;
};

}  // namespace talvex
