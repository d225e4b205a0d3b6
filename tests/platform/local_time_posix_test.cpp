// This computer's local time, kept per day, against the C library's own conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <vector>

#include "platform/datetime.h"
#include "support/scoped_env.h"

namespace talvex {
namespace {

// Seconds around the zones' changes of offset (2024, and a historical one), and plain ones.
constexpr std::int64_t AROUND[] = {
    1711846800,                          // Europe/London to summer time
    1729990800,                          // and back
    1710054000,                          // America/New_York to summer time
    1730613600,                          // and back
    1712415600,                          // Australia/Lord_Howe back half an hour
    1728142200,                          // and on again
    -1633280400,                         // 1918: New York's first summer time
    0,           1234567890, 951782400,  // 2000-02-29
};

void expect_as_the_c_library(std::time_t t) {
  std::tm tm{};
  ASSERT_NE(localtime_r(&t, &tm), nullptr);
  const std::optional<DateTime> dt = DateTime::local_from_unix(static_cast<double>(t) + 0.25);
  ASSERT_TRUE(dt) << t;
  EXPECT_EQ(*dt, (DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                           tm.tm_sec, 250000}))
      << t << " " << dt->format("%Y-%m-%d %H:%M:%S");
}

TEST(LocalTime, IsTheCLibrarysInSeveralZonesAroundTheirChanges) {
  for (const char* zone : {"Europe/London", "America/New_York", "Australia/Lord_Howe",
                           "Asia/Kolkata", "UTC", "<+0530>-5:30"}) {
    SCOPED_TRACE(zone);
    testing::ScopedTimeZone tz(zone);
    for (std::int64_t at : AROUND) {
      for (std::int64_t d : {-86400, -3601, -1801, -1, 0, 1, 1799, 1800, 3599, 3600, 86400})
        expect_as_the_c_library(static_cast<std::time_t>(at + d));
    }
    // A year in steps that fall at every minute and hour, forwards and back.
    for (std::int64_t t = 1704067200; t < 1735689600; t += 7777) expect_as_the_c_library(t);
    for (std::int64_t t = 1735689600; t > 1704067200; t -= 86399) expect_as_the_c_library(t);
  }
}

TEST(LocalTime, FollowsAChangeOfTheZoneVariable) {
  const std::time_t t = 1720000000;  // July 2024
  std::optional<DateTime> london, kolkata;
  {
    testing::ScopedTimeZone tz("Europe/London");
    london = DateTime::local_from_unix(static_cast<double>(t));
  }
  {
    testing::ScopedTimeZone tz("Asia/Kolkata");
    kolkata = DateTime::local_from_unix(static_cast<double>(t));
  }
  ASSERT_TRUE(london && kolkata);
  EXPECT_EQ(london->format("%H:%M"), "10:46");
  EXPECT_EQ(kolkata->format("%H:%M"), "15:16");
}

// Whether a time has a local reading is told without converting it away from DateTime's first
// and last days: the answer must still be the conversion's, in zones far east and west.
TEST(LocalTime, HoldsExactlyTheTimesItConverts) {
  constexpr double FIRST = -62135596800;  // 0001-01-01 00:00:00 UTC
  constexpr double LAST = 253402300799;   // 9999-12-31 23:59:59 UTC
  std::vector<double> times = {0, 1.7e9, std::nan(""), INFINITY, -INFINITY, 1e300, -1e300};
  for (double edge : {FIRST, LAST}) {
    for (double d : {0.0, 0.5, 1.0, 3600.0, 50400.0, 86399.0, 86400.0, 90000.0, 172800.0,
                     6 * 86400.0, 7 * 86400.0, 8 * 86400.0}) {
      times.push_back(edge + d);
      times.push_back(edge - d);
    }
  }
  for (const char* zone : {"UTC", "Pacific/Kiritimati", "Etc/GMT+12", "<-2459>24:59",
                           "<+2459>-24:59"}) {
    SCOPED_TRACE(zone);
    testing::ScopedTimeZone tz(zone);
    int held = 0, refused = 0;
    for (double t : times) {
      const bool converted = DateTime::local_from_unix(t).has_value();
      EXPECT_EQ(DateTime::local_holds(t), converted) << std::fixed << t;
      ++(converted ? held : refused);
    }
    EXPECT_GT(held, 10);
    EXPECT_GT(refused, 10);
  }
}

}  // namespace
}  // namespace talvex
