#include "platform/zone_offsets.h"

#include <gtest/gtest.h>

#include <vector>

namespace talvex {
namespace {

// A made-up zone whose offset changes at the given seconds, some of them odd ones, close to
// midnight or two on one UTC day (to another offset each time: a day that ends with the offset it
// began with is taken to keep it throughout).
struct Changes {
  std::vector<std::pair<std::int64_t, int>> from;  // (first second, offset), in order
  int asked = 0;
  int operator()(std::int64_t t) {
    ++asked;
    int offset = 3600;
    for (const auto& [first, value] : from)
      if (t >= first) offset = value;
    return offset;
  }
};

TEST(ZoneOffsets, GiveTheZonesOffsetAtEverySecondAroundItsChanges) {
  Changes changes{{{-86400 * 3 + 7, -1800},
                   {86400 * 10 + 1, 7200},
                   {86400 * 20 + 86399, 3600},
                   {86400 * 30 - 1, 19800},
                   {86400 * 31 + 5400, 20700},
                   {86400 * 31 + 80000, 18000}}};
  Changes direct = changes;
  ZoneOffsets offsets = ZoneOffsets::over(changes);
  std::vector<std::int64_t> seconds;
  for (const auto& [first, value] : changes.from)
    for (std::int64_t d : {-86401, -86400, -3601, -2, -1, 0, 1, 2, 3599, 86399, 86400})
      seconds.push_back(first + d);
  // Forwards, then backwards: the kept day must not be taken for another.
  std::vector<std::int64_t> order = seconds;
  order.insert(order.end(), seconds.rbegin(), seconds.rend());
  for (std::int64_t t : order) EXPECT_EQ(offsets.at(t), direct(t)) << t;
}

TEST(ZoneOffsets, AskTheZoneAboutOnceADayForTimesInOrder) {
  Changes changes{{{86400 * 100 + 3600, 7200}}};
  ZoneOffsets offsets = ZoneOffsets::over(changes);
  for (std::int64_t t = 0; t < 86400 * 200; t += 600) offsets.at(t);
  // Two questions a day, and on the day of the change a bisection for each side of it (against
  // 28,800 questions without the cache).
  EXPECT_LE(changes.asked, 2 * 200 + 2 * 20);
  EXPECT_EQ(offsets.at(86400 * 100 + 3599), 3600);
  EXPECT_EQ(offsets.at(86400 * 100 + 3600), 7200);
}

TEST(CivilDays, MatchTheCalendarAcrossLeapYearsAndTheWholeRange) {
  struct Case {
    std::int64_t days;
    std::int64_t year;
    int month, day;
  } cases[] = {{0, 1970, 1, 1},      {-1, 1969, 12, 31},      {59, 1970, 3, 1},
               {11016, 2000, 2, 29}, {11017, 2000, 3, 1},     {-25508, 1900, 3, 1},
               {-719162, 1, 1, 1},   {2932896, 9999, 12, 31}, {19782, 2024, 2, 29}};
  for (const Case& c : cases) {
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.days) << c.year;
    std::int64_t year = 0;
    int month = 0, day = 0;
    civil_from_days(c.days, year, month, day);
    EXPECT_EQ(year, c.year) << c.days;
    EXPECT_EQ(month, c.month) << c.days;
    EXPECT_EQ(day, c.day) << c.days;
  }
}

}  // namespace
}  // namespace talvex
