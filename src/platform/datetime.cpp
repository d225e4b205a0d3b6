#include "platform/datetime.h"

#include <cmath>
#include <ctime>
#include <limits>

#include "platform/calendar.h"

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

std::optional<DateTime> from_unix(double seconds, bool local) {
  if (!std::isfinite(seconds)) return std::nullopt;
  double whole = std::floor(seconds);
  if (whole < static_cast<double>(std::numeric_limits<std::time_t>::min()) / 2 ||
      whole > static_cast<double>(std::numeric_limits<std::time_t>::max()) / 2) {
    return std::nullopt;
  }
  auto t = static_cast<std::time_t>(whole);
  std::tm tm{};
  if (!to_calendar(t, local, tm)) return std::nullopt;
  DateTime dt{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
  if (dt.year < 1 || dt.year > 9999) return std::nullopt;
  dt.microsecond = static_cast<int>(std::lround((seconds - whole) * 1e6));
  if (dt.microsecond >= 1000000) dt.microsecond = 999999;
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

std::optional<DateTime> DateTime::utc_from_unix(double seconds) { return from_unix(seconds, false); }

}  // namespace talvex
