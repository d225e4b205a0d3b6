#include "platform/datetime.h"

#include <cmath>
#include <ctime>
#include <limits>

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
  if ((local ? localtime_r(&t, &tm) : gmtime_r(&t, &tm)) == nullptr) return std::nullopt;
  DateTime dt{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
  if (dt.year < 1 || dt.year > 9999) return std::nullopt;
  dt.microsecond = static_cast<int>(std::lround((seconds - whole) * 1e6));
  if (dt.microsecond >= 1000000) dt.microsecond = 999999;
  return dt;
}

}  // namespace

std::string DateTime::format(const char* pattern) const {
  std::tm tm = to_tm(*this);
  char buffer[256];
  std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &tm);
  return std::string(buffer, n);
}

std::optional<DateTime> DateTime::local_from_unix(double seconds) { return from_unix(seconds, true); }

std::optional<DateTime> DateTime::utc_from_unix(double seconds) { return from_unix(seconds, false); }

}  // namespace talvex
