#include <windows.h>

#include "platform/calendar.h"

namespace talvex {
namespace {

// 100-nanosecond steps from 1601-01-01, where FILETIME counts from, to 1970-01-01.
constexpr long long FILETIME_AT_1970 = 116444736000000000LL;
constexpr long long STEPS_PER_SECOND = 10000000LL;
constexpr long long LAST_SECOND = 910670515199LL;  // 30827-12-31 23:59:59 UTC

bool to_system_time(std::time_t t, SYSTEMTIME& out) {
  // FILETIME holds nothing before 1601, and SYSTEMTIME nothing after the year 30827.
  if (t < -FILETIME_AT_1970 / STEPS_PER_SECOND || t > LAST_SECOND) return false;
  const auto steps = static_cast<unsigned long long>(FILETIME_AT_1970 +
                                                     static_cast<long long>(t) * STEPS_PER_SECOND);
  FILETIME file;
  file.dwLowDateTime = static_cast<DWORD>(steps);
  file.dwHighDateTime = static_cast<DWORD>(steps >> 32);
  return FileTimeToSystemTime(&file, &out) != 0;
}

// The computer's reading of the UTC time `utc`, in the zone Windows is set to with the
// daylight-saving dates of that year (its dynamic zone data), not the C runtime's local time:
// that one applies the current year's dates to every year, and a TZ variable's rule with the
// United States' dates, so that a Berlin summer message would be shown an hour off. (The one
// call that does both, SystemTimeToTzSpecificLocalTimeEx, is missing from Wine.)
bool to_computer_time(const SYSTEMTIME& utc, SYSTEMTIME& local) {
  TIME_ZONE_INFORMATION year_rules;
  if (!GetTimeZoneInformationForYear(utc.wYear, nullptr, &year_rules)) return false;
  return SystemTimeToTzSpecificLocalTime(&year_rules, &utc, &local) != 0;
}

}  // namespace

bool to_calendar(std::time_t t, bool local, std::tm& out) noexcept {
  SYSTEMTIME utc, shown;
  if (!to_system_time(t, utc)) return false;
  if (!local) {
    shown = utc;
  } else if (!to_computer_time(utc, shown)) {
    return false;
  }
  out = std::tm{};
  out.tm_year = shown.wYear - 1900;
  out.tm_mon = shown.wMonth - 1;
  out.tm_mday = shown.wDay;
  out.tm_hour = shown.wHour;
  out.tm_min = shown.wMinute;
  out.tm_sec = shown.wSecond;
  out.tm_wday = shown.wDayOfWeek;
  return true;
}

}  // namespace talvex
