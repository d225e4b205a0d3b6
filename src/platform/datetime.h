#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace talvex {

// Seconds from the Unix epoch to 2001-01-01 00:00:00 UTC, where Core Data timestamps and
// property-list dates count from.
inline constexpr std::int64_t APPLE_EPOCH_UNIX_SECONDS = 978307200;

// `seconds` rounded down to a whole number, for a magnitude below 1e15: std::floor, without the
// call into the library that it is for every message.
inline std::int64_t floor_seconds(double seconds) {
  auto whole = static_cast<std::int64_t>(seconds);
  if (static_cast<double>(whole) > seconds) --whole;
  return whole;
}

// The microseconds of `fraction`, a part of a second from 0 up to 1, rounded half up as
// std::lround rounds them.
inline int fraction_microseconds(double fraction) {
  const double micro = fraction * 1e6;
  auto whole = static_cast<int>(micro);
  if (micro - whole >= 0.5) ++whole;
  return whole;
}

// A naive date-time: a wall-clock reading without a zone. Message times are local times of this
// computer; backup dates are the UTC readings that the backup stores. Ordering is chronological.
struct DateTime {
  int year = 1970;
  int month = 1;   // 1-12
  int day = 1;     // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;

  auto operator<=>(const DateTime&) const = default;

  // strftime-style formatting with English day and month names (%Y %m %d %H %M %S %A %B).
  std::string format(const char* pattern) const;

  // The local time of a Unix time in seconds, fractions kept to the microsecond; absent when the
  // value is not finite or the system cannot represent the date.
  static std::optional<DateTime> local_from_unix(double seconds);
  // Whether local_from_unix(seconds) has a value, without converting the times that are far
  // enough from DateTime's first and last years for every zone's offset.
  static bool local_holds(double seconds);
  // The same as a UTC reading.
  static std::optional<DateTime> utc_from_unix(double seconds);
};

}  // namespace talvex
