#pragma once

#include <cstdint>
#include <functional>

namespace talvex {

// A time zone's offsets from UTC, asked of `offset_of` (seconds east of UTC at a whole Unix
// second) a few times per UTC day met and kept, so that converting the times of a chat, which
// come in order, asks the zone about once a day instead of once a message. A day whose first and
// last seconds have the same offset keeps it whole; a day where they differ has its changes found
// by bisection, and each part keeps its offset. So a zone must not leave an offset and come back
// to it within one UTC day, which no zone of the IANA database does in the years messages have.
// One thread at a time.
class ZoneOffsets {
 public:
  explicit ZoneOffsets(std::function<int(std::int64_t)> offset_of)
      : offset_of_(std::move(offset_of)) {}

  // The offset at `unix_seconds`, as offset_of would give it.
  int at(std::int64_t unix_seconds);
  // Forgets what was kept (the zone itself changed).
  void clear() { from_ = 1, to_ = 0; }

 private:
  void learn_day(std::int64_t unix_seconds);

  std::function<int(std::int64_t)> offset_of_;
  std::int64_t from_ = 1, to_ = 0;  // the seconds [from_, to_] have offset_; none at first
  int offset_ = 0;
};

// Days from 1970-01-01 to the proleptic Gregorian date; and the date of such a day number.
std::int64_t days_from_civil(std::int64_t year, int month, int day);
void civil_from_days(std::int64_t days, std::int64_t& year, int& month, int& day);

}  // namespace talvex
