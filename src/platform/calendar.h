#pragma once

#include <ctime>

namespace talvex {

// Breaks a time since 1970 into calendar fields in the computer's time zone (`local`) or in
// UTC; false when the system cannot represent it. Thread-safe. Per platform: the computer's zone
// is the C library's local time (TZ, then the system's setting) on POSIX, and on Windows the zone
// Windows is set to, with each year's own daylight-saving dates; TZ does not change it there, as
// it does not change the zone ICU finds for the export.
bool to_calendar(std::time_t t, bool local, std::tm& out) noexcept;

}  // namespace talvex
