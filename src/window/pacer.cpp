/*
 * Spaces events by remembering the next free turn: wait() sleeps until it, then moves it one
 * interval on.
 */
#include "window/pacer.h"

#include <algorithm>
#include <utility>

namespace talvex {

Pacer::Pacer(double per_second, const Clock& clock, std::function<void(double)> sleep,
             std::size_t burst)
    : interval_(per_second > 0 ? 1.0 / per_second : 0.0),
      credit_(interval_ * static_cast<double>(std::max<std::size_t>(burst, 1) - 1)),
      clock_(clock),
      sleep_(std::move(sleep)),
      next_(clock.now()) {}

void Pacer::wait() {
  if (interval_ == 0) return;
  const double now = clock_.now();
  // At 10 a second with burst 3 the credit is 0.2: idle until 50, next_ becomes 49.8, so three
  // events pass before one waits.
  next_ = std::max(next_, now - credit_);
  if (next_ > now) sleep_(next_ - now);
  next_ += interval_;
}

}  // namespace talvex
