#pragma once

#include <chrono>

namespace talvex {

// Time for idle rules and progress rates, in seconds from an arbitrary start. Abstract so that
// tests can make time pass at will. now() may be called from any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() const = 0;
};

// The system's monotonic clock, which wall-clock changes do not move.
class SteadyClock : public Clock {
 public:
  double now() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace talvex
