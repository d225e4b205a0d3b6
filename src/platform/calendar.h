#pragma once

#include <ctime>

namespace talvex {

// Breaks a time since 1970 into calendar fields in the computer's time zone (`local`) or in
// UTC; false when the system cannot represent it. Thread-safe. Per platform.
bool to_calendar(std::time_t t, bool local, std::tm& out) noexcept;

}  // namespace talvex
