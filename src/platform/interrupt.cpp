#include "platform/interrupt.h"

#include <chrono>
#include <system_error>

#include "platform/files.h"

namespace talvex {

void InterruptCleanup::remove_folder() const noexcept {
  // The program's other threads go on while the folder is deleted, and a file one of them
  // creates behind the walk keeps its folder from going: walk again until nothing is left.
  for (int attempt = 0; attempt < 20; ++attempt) {
    remove_tree(folder_);
    std::error_code ec;
    if (!std::filesystem::exists(folder_, ec) && !ec) return;
  }
}

bool InterruptCleanup::wait_for_gentle_end(int status) {
  int none = 0;
  if (!gentle_ || !stopped_by_.compare_exchange_strong(none, status)) return false;
  std::unique_lock lock(ended_lock_);
  return ended_changed_.wait_for(lock, std::chrono::duration<double>(STOP_GRACE),
                                 [this] { return ended_; });
}

void InterruptCleanup::mark_ended() {
  {
    std::lock_guard lock(ended_lock_);
    ended_ = true;
  }
  ended_changed_.notify_all();
}

}  // namespace talvex
