#pragma once

#include <cstddef>
#include <functional>

#include "platform/clock.h"

namespace talvex {

// Lets events through at most `per_second` a second on average: wait() returns at once while
// they come slower than that, and otherwise waits until the event's turn, one interval after
// the last one's. Turns missed because the caller came late (a sleep that ended after the next
// turn, a thread that waited for a core) are made up by letting the next events through at
// once, but no more than `burst` at once: time not used earns no more credit than that, so a
// burst after a quiet spell is spaced too.
//
// One thread at a time calls wait() (the server's accepting thread).
class Pacer {
 public:
  // `sleep` waits the given seconds; `clock` (which must outlive the pacer) tells the time.
  // A rate of 0 or less lets every event through at once. `burst` is at least 1.
  Pacer(double per_second, const Clock& clock, std::function<void(double)> sleep,
        std::size_t burst = 1);

  void wait();

 private:
  const double interval_;  // seconds; 0 without pacing
  const double credit_;    // seconds: how far behind its turn the next event may be
  const Clock& clock_;
  const std::function<void(double)> sleep_;
  double next_;  // clock_ seconds: the earliest the next event may pass
};

}  // namespace talvex
