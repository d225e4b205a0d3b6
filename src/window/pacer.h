#pragma once

#include <functional>

#include "platform/clock.h"

namespace talvex {

// Lets events through at most `per_second` a second: wait() returns at once while they come
// slower than that, and otherwise waits until the event's turn, one interval after the last
// one's. Time not used earns no credit, so a burst after a quiet spell is spaced too.
//
// One thread at a time calls wait() (the server's accepting thread).
class Pacer {
 public:
  // `sleep` waits the given seconds; `clock` (which must outlive the pacer) tells the time.
  // A rate of 0 or less lets every event through at once.
  Pacer(double per_second, const Clock& clock, std::function<void(double)> sleep);

  void wait();

 private:
  const double interval_;  // seconds; 0 without pacing
  const Clock& clock_;
  const std::function<void(double)> sleep_;
  double next_;  // clock_ seconds: the earliest the next event may pass
};

}  // namespace talvex
