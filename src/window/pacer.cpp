#include "window/pacer.h"

#include <utility>

namespace talvex {

Pacer::Pacer(double per_second, const Clock& clock, std::function<void(double)> sleep)
    : interval_(per_second > 0 ? 1.0 / per_second : 0.0),
      clock_(clock),
      sleep_(std::move(sleep)),
      next_(clock.now()) {}

void Pacer::wait() {
  if (interval_ == 0) return;
  const double now = clock_.now();
  if (next_ > now) {
    sleep_(next_ - now);
  } else {
    next_ = now;
  }
  next_ += interval_;
}

}  // namespace talvex
