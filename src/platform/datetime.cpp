#include "platform/datetime.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string_view>
#include <type_traits>

#include "platform/calendar.h"
#include "platform/zone_offsets.h"

namespace talvex {
namespace {

std::tm to_tm(const DateTime& dt) {
  std::tm tm{};
  tm.tm_year = dt.year - 1900;
  tm.tm_mon = dt.month - 1;
  tm.tm_mday = dt.day;
  tm.tm_hour = dt.hour;
  tm.tm_min = dt.minute;
  tm.tm_sec = dt.second;
  // Day of the week by Sakamoto's method, so that %A needs no time-zone conversion.
  static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  int y = dt.year - (dt.month < 3 ? 1 : 0);
  tm.tm_wday = (y + y / 4 - y / 100 + y / 400 + offsets[(dt.month - 1) % 12] + dt.day) % 7;
  if (tm.tm_wday < 0) tm.tm_wday += 7;
  return tm;
}

// The first and last seconds a DateTime holds, with a day to spare for any zone's offset.
constexpr std::int64_t FIRST_SECOND = -62135596800 - 86400;  // 0001-01-01 less a day
constexpr std::int64_t LAST_SECOND = 253402300799 + 86400;   // 9999-12-31 23:59:59 and a day

// Marks a second the system cannot convert to local time.
constexpr int NO_OFFSET = std::numeric_limits<int>::min();

// Seconds east of UTC of this computer's zone at `t`, as the system gives it (to_calendar).
int computer_offset(std::int64_t t) {
  std::tm tm{};
  if (!to_calendar(static_cast<std::time_t>(t), true, tm)) return NO_OFFSET;
  const std::int64_t local = days_from_civil(tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday) *
                                 86400 +
                             tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  return static_cast<int>(local - t);
}

// Each thread keeps the offsets of this computer's zone, and forgets them when TZ changes.
// Everything kept is trivially destructible (see ZoneOffsets); a TZ too long to keep is
// compared as changed every time, which is slow but right.
int cached_computer_offset(std::int64_t t) {
  struct Kept {
    std::array<char, 256> tz{};
    std::size_t tz_size = 0;
    bool tz_set = false;   // TZ was set when the offsets were learnt
    bool known = false;    // tz/tz_set describe the zone the offsets belong to
    ZoneOffsets offsets{[](void*, std::int64_t s) { return computer_offset(s); }, nullptr};
  };
  static_assert(std::is_trivially_destructible_v<Kept>);
  thread_local Kept kept;
  const char* tz = std::getenv("TZ");
  const std::string_view now = tz ? std::string_view(tz) : std::string_view();
  const bool same = kept.known && kept.tz_set == (tz != nullptr) &&
                    now == std::string_view(kept.tz.data(), kept.tz_size);
  if (!same) {
    kept.offsets.clear();
    kept.tz_set = tz != nullptr;
    kept.known = now.size() <= kept.tz.size();
    kept.tz_size = kept.known ? now.size() : 0;
    if (kept.known) now.copy(kept.tz.data(), now.size());
  }
  return kept.offsets.at(t);
}

std::optional<DateTime> from_unix(double seconds, bool local) {
  // Whole seconds from FIRST_SECOND to LAST_SECOND (never NaN or an infinity).
  if (!(seconds >= static_cast<double>(FIRST_SECOND) &&
        seconds < static_cast<double>(LAST_SECOND + 1)))
    return std::nullopt;
  const std::int64_t whole = floor_seconds(seconds);
  std::int64_t t = whole;
  if (local) {
    const int offset = cached_computer_offset(t);
    if (offset == NO_OFFSET) return std::nullopt;
    t += offset;
  }
  // A thread converts a chat's times in order: the calendar date of their day is kept.
  struct Day {
    std::int64_t number = 0;
    bool known = false;
    std::int64_t year = 0;
    int month = 1, day = 1;
  };
  static_assert(std::is_trivially_destructible_v<Day>);
  thread_local Day last;
  const std::int64_t day = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  if (!last.known || last.number != day) {
    civil_from_days(day, last.year, last.month, last.day);
    last.number = day;
    last.known = true;
  }
  if (last.year < 1 || last.year > 9999) return std::nullopt;
  DateTime dt;
  dt.year = static_cast<int>(last.year);
  dt.month = last.month;
  dt.day = last.day;
  const std::int64_t in_day = t - day * 86400;
  dt.hour = static_cast<int>(in_day / 3600);
  dt.minute = static_cast<int>(in_day / 60 % 60);
  dt.second = static_cast<int>(in_day % 60);
  dt.microsecond = std::min(fraction_microseconds(seconds - static_cast<double>(whole)), 999999);
  return dt;
}

void append_number(std::string& out, int value, int width) {
  // Right to left into a buffer, then one append: this runs for every field of every date.
  char text[24];
  char* end = text + sizeof text;
  char* p = end;
  unsigned v = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (end - p < width && p > text + 1) *--p = '0';
  if (value < 0) *--p = '-';
  out.append(p, static_cast<std::size_t>(end - p));
}

}  // namespace

// Written out by hand rather than with strftime: it runs several times per exported message,
// and the names must stay English whatever locale the process has.
std::string DateTime::format(const char* pattern) const {
  static const char* const days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
  static const char* const months[] = {"January", "February", "March",     "April",
                                       "May",     "June",     "July",      "August",
                                       "September", "October", "November", "December"};
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    if (*p != '%' || !p[1]) {
      out += *p;
      continue;
    }
    switch (*++p) {
      case 'Y': append_number(out, year, 4); break;
      case 'm': append_number(out, month, 2); break;
      case 'd': append_number(out, day, 2); break;
      case 'H': append_number(out, hour, 2); break;
      case 'M': append_number(out, minute, 2); break;
      case 'S': append_number(out, second, 2); break;
      case 'A': out += days[to_tm(*this).tm_wday]; break;
      case 'B': out += months[(month + 11) % 12]; break;
      case '%': out += '%'; break;
      default: {
        std::tm tm = to_tm(*this);
        const char directive[] = {'%', *p, '\0'};
        char buffer[64];
        out.append(buffer, std::strftime(buffer, sizeof buffer, directive, &tm));
      }
    }
  }
  return out;
}

std::optional<DateTime> DateTime::local_from_unix(double seconds) { return from_unix(seconds, true); }

bool DateTime::local_holds(double seconds) {
  // No zone is a week away from UTC; only the first and last weeks need the zone's answer.
  constexpr double WEEK = 7 * 86400;
  if (seconds >= static_cast<double>(FIRST_SECOND) + WEEK &&
      seconds <= static_cast<double>(LAST_SECOND) - WEEK)
    return true;
  return from_unix(seconds, true).has_value();
}

std::optional<DateTime> DateTime::utc_from_unix(double seconds) { return from_unix(seconds, false); }

}  // namespace talvex
