#pragma once

#include <atomic>

#include "platform/clock.h"

namespace talvex::testing {

// A clock that moves only when told; safe to use from several threads.
class FakeClock : public Clock {
 public:
  double now() const override { return now_; }
  void set(double seconds) { now_ = seconds; }
  void advance(double seconds) { now_ = now_ + seconds; }

 private:
  std::atomic<double> now_{1000.0};
};

}  // namespace talvex::testing
