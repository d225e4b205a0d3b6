#pragma once

#include <filesystem>
#include <thread>

namespace talvex {

// While it lives, an interrupt (Ctrl-C, SIGINT) or a termination request (SIGTERM) deletes the
// given folder, prints "Interrupted." on the error stream and ends the process with status
// 128 + the signal's number (130 for an interrupt, 143 for a termination request).
// Create it on the main thread before any other thread starts; one at a time.
class InterruptCleanup {
 public:
  explicit InterruptCleanup(std::filesystem::path folder);
  ~InterruptCleanup();
  InterruptCleanup(const InterruptCleanup&) = delete;
  InterruptCleanup& operator=(const InterruptCleanup&) = delete;

 private:
  std::filesystem::path folder_;
  std::thread watcher_;
};

}  // namespace talvex
