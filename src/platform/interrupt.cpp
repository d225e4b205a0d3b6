#include "platform/interrupt.h"

#include <chrono>

namespace talvex {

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
