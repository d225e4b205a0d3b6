// The export's zones, which keep their offsets per day, against the C library's local time.
#include <gtest/gtest.h>

#include <ctime>

#include "export/zone.h"
#include "support/scoped_env.h"

namespace talvex {
namespace {

TEST(TimeZoneOffsets, AreTheCLibrarysInSeveralZonesAroundTheirChanges) {
  // 2024's changes in London, New York and Lord Howe; 2023's in Lord Howe.
  const std::int64_t changes[] = {1711846800, 1729990800, 1710054000, 1730613600,
                                  1712415600, 1728142200, 1680364800, 1696087800};
  for (const char* id :
       {"Europe/London", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata", "UTC"}) {
    SCOPED_TRACE(id);
    testing::ScopedTimeZone tz(id);
    const TimeZone zone = TimeZone::named(id);
    auto check = [&](std::int64_t t) {
      std::tm tm{};
      const std::time_t at = static_cast<std::time_t>(t);
      ASSERT_NE(localtime_r(&at, &tm), nullptr);
      int offset = 0;
      const std::optional<DateTime> local = zone.local_at(static_cast<double>(t) + 0.5, offset);
      EXPECT_EQ(offset, tm.tm_gmtoff) << t;
      ASSERT_TRUE(local);
      EXPECT_EQ(local->hour * 60 + local->minute, tm.tm_hour * 60 + tm.tm_min) << t;
    };
    for (std::int64_t at : changes)
      for (std::int64_t d : {-86400, -1801, -1, 0, 1, 1799, 1800, 3600, 86400}) check(at + d);
    for (std::int64_t t = 1672531200; t < 1735689600; t += 9973) check(t);
    for (std::int64_t t = 1735689600; t > 1672531200; t -= 86401) check(t);
  }
}

}  // namespace
}  // namespace talvex
