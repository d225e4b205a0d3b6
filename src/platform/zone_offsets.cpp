#include "platform/zone_offsets.h"

namespace talvex {
namespace {

constexpr std::int64_t DAY = 86400;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

}  // namespace

int ZoneOffsets::at(std::int64_t unix_seconds) {
  if (unix_seconds < from_ || unix_seconds > to_) learn_day(unix_seconds);
  return offset_;
}

void ZoneOffsets::learn_day(std::int64_t t) {
  std::int64_t first = floor_div(t, DAY) * DAY;
  const std::int64_t last = first + DAY - 1;
  int before = ask(first);
  const int after = ask(last);
  while (before != after) {
    // The first second after `first` with another offset lies in (low, high].
    std::int64_t low = first, high = last;
    while (high - low > 1) {
      const std::int64_t mid = low + (high - low) / 2;
      (ask(mid) == before ? low : high) = mid;
    }
    if (t < high) {
      from_ = first, to_ = high - 1, offset_ = before;
      return;
    }
    // The rest of the day may change again.
    first = high;
    before = ask(first);
  }
  from_ = first, to_ = last, offset_ = before;
}

// The era-based conversion between civil dates and day numbers: exact for every 64-bit day
// number within range, and free of the C library, whose conversions take a process-wide lock.
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(year, 400);
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t days, std::int64_t& year, int& month, int& day) {
  days += 719468;
  const std::int64_t era = floor_div(days, 146097);
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace talvex
