// This computer's local time, kept per day, against the C library's own conversion.
#include <gtest/gtest.h>

#include <ctime>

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

}  // namespace
}  // namespace talvex
