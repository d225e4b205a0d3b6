// Times converted by hand, checked against the standard library's own arithmetic.
#include "platform/datetime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

namespace talvex {
namespace {

TEST(FloorSeconds, RoundsDownAsStdFloorDoes) {
  const double values[] = {0.0,   -0.0,     0.25,  -0.25,   1.0,    -1.0,  1.5,
                           -1.5,  2.999999, -2.000001, 1e-300, -1e-300, 978307200.0,
                           978307200.75, -978307200.75, 999999999999999.5, -999999999999999.5,
                           4503599627370495.5, -4503599627370495.5};
  for (double v : values)
    EXPECT_EQ(floor_seconds(v), static_cast<std::int64_t>(std::floor(v))) << std::fixed << v;
}

TEST(FractionMicroseconds, RoundsHalfUpAsStdLroundDoes) {
  std::vector<double> fractions = {0.0, 0.5e-6, 0.4999999e-6, 0.0000015, 0.25, 0.5, 0.9999994,
                                   0.9999995, 0.9999999, 0.49999999999999994,
                                   std::nextafter(1.0, 0.0)};
  // The fractions of times stored as seconds since 2001, as the chat databases hold them.
  for (double t : {1709647620.25, 731000000.123456, 731000000.0000005, 1709647620.9999996})
    fractions.push_back(t - std::floor(t));
  for (double f : fractions)
    EXPECT_EQ(fraction_microseconds(f), static_cast<int>(std::lround(f * 1e6))) << std::fixed << f;
}

// The calendar of a Unix time as the standard library's date arithmetic gives it.
DateTime civil(double seconds) {
  using namespace std::chrono;
  const auto whole = static_cast<std::int64_t>(std::floor(seconds));
  const sys_seconds t{std::chrono::seconds{whole}};
  const sys_days day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss<std::chrono::seconds> time{t - day};
  return DateTime{static_cast<int>(date.year()),
                  static_cast<int>(static_cast<unsigned>(date.month())),
                  static_cast<int>(static_cast<unsigned>(date.day())),
                  static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()),
                  static_cast<int>(std::lround((seconds - std::floor(seconds)) * 1e6))};
}

// A thread keeps the date of the day it converted last: times that come in order, go back, stay
// on one day or jump across centuries all read as the calendar says.
TEST(UtcFromUnix, ReadsEveryTimeAsTheCalendarDoesInAnyOrder) {
  std::vector<double> times;
  for (double t = 1709596800 - 3; t < 1709596800 + 3 * 86400; t += 3599.75) times.push_back(t);
  for (double t = 1709596800 + 3 * 86400; t > -86400 * 3; t -= 86400 * 1234.5 + 0.5)
    times.push_back(t);
  for (double t : {-62135596800.0, -62135596799.5, 253402300799.0, 253402300799.999, 0.0, -0.5,
                   -86400.0, -86399.5, 951782400.0, 951868799.0, 4107542400.0})
    times.push_back(t);
  for (double t : times) {
    const std::optional<DateTime> read = DateTime::utc_from_unix(t);
    ASSERT_TRUE(read) << std::fixed << t;
    DateTime expected = civil(t);
    expected.microsecond = std::min(expected.microsecond, 999999);
    EXPECT_EQ(*read, expected) << std::fixed << t;
  }
  // Outside the years 1 to 9999, and what is not a time at all.
  for (double t : {-62135596800.5 - 86400, -62135596801.0, -62135596800.5, 253402300800.0, 1e300, -1e300,
                   std::numeric_limits<double>::infinity(), std::nan("")})
    EXPECT_FALSE(DateTime::utc_from_unix(t)) << std::fixed << t;
}

}  // namespace
}  // namespace talvex
