// The formatting that keeps a day's date between calls, against the formatting that keeps
// nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "export/csv.h"
#include "export/zone.h"

namespace talvex {
namespace {

// In this order, so that each kept day is met again, left and come back to: runs within a day,
// both sides of midnight, times before 1970, fractions of a second, the first and last days
// DateTime holds and those just outside, and values that are no time at all.
const std::vector<double> TIMES = {
    1710201600,           1710201600.25,     1710287999,          1710287999.999,
    1710288000,           1710287999,        1710288000.5,        1710374399,
    -1,                   -0.5,              0,                   -86400,
    -86401,               -1e-9,             86399.9999,          951782400,  // 2000-02-29
    -62135596800,         -62135596800.5,    -62135596801,        -62135683200,
    -62135683201,         253402300799,      253402300800,        253402387199,
    253402387200,         253402300799,      1e15,                -1e15,
    1e20,                 -1e20,             std::nan(""),        1710201600,
    std::numeric_limits<double>::infinity(), 1710201600.75,       -std::numeric_limits<double>::infinity(),
    1710201659};

TEST(UtcIsoText, WritesWhatUtcIsoWritesForEveryTimeInTurn) {
  UtcIsoText kept;
  for (double t : TIMES) {
    std::string out = "before:";
    kept.append(out, t);
    EXPECT_EQ(out, "before:" + utc_iso(t)) << std::fixed << t;
  }
}

TEST(TimeZoneLocalAt, KeepsEachDaysDateRightAcrossMidnightAndTheZonesChanges) {
  // 2024's changes in London, New York and Lord Howe (half an hour), the moments around them
  // and around local midnights, in turn forwards, backwards and with fractions of a second.
  const std::int64_t changes[] = {1711846800, 1729990800, 1710054000, 1730613600,
                                  1712415600, 1728142200};
  std::vector<double> times;
  for (std::int64_t at : changes) {
    for (std::int64_t d : {-86400, -3601, -1801, -1, 0, 1, 1799, 1800, 3600, 86400})
      times.push_back(static_cast<double>(at + d));
  }
  for (std::int64_t midnight : {1704067200, 1719792000}) {
    for (std::int64_t zone_side : {-36000, -18000, -3600, 0, 3600, 19800, 37800, 50400}) {
      for (double d : {-1.0, -0.25, 0.0, 0.5, 1.0, 59.999999})
        times.push_back(static_cast<double>(midnight - zone_side) + d);
    }
  }
  times.insert(times.end(), {-62135596800.0, -62135596800.0 - 86400 * 2, 253402300799.0,
                             253402300799.0 + 86400 * 2, 1710054000.0, std::nan("")});
  for (const char* id : {"Europe/London", "America/New_York", "Australia/Lord_Howe",
                         "Asia/Kolkata", "Pacific/Kiritimati", "UTC"}) {
    SCOPED_TRACE(id);
    const TimeZone kept = TimeZone::named(id);
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = 0; i < times.size(); ++i) {
        const double t = pass == 0 ? times[i] : times[times.size() - 1 - i];
        int offset = -1;
        const std::optional<DateTime> local = kept.local_at(t, offset);
        EXPECT_EQ(offset, TimeZone::named(id).offset_at(t)) << std::fixed << t;
        EXPECT_EQ(local, DateTime::utc_from_unix(t + offset)) << std::fixed << t;
      }
    }
  }
}

TEST(MessageRecords, FormatsEachMessageAsFormatMessageRecordDoesAlone) {
  Chat chat;
  chat.name = "Ann";
  MessageRecords records;
  std::int64_t pk = 0;
  for (double t : TIMES) {
    Message m;
    m.pk = ++pk;
    m.text = "hi";
    m.unix_time = t;
    m.when = DateTime::utc_from_unix(t);
    m.utc_offset = 0;
    std::string kept;
    std::string alone;
    records.format(chat, m, kept);
    format_message_record(chat, m, alone);
    EXPECT_EQ(kept, alone) << std::fixed << t;
  }
  // Readings that the fixed layout does not fit go the general way.
  for (const DateTime& when : {DateTime{987, 1, 2, 3, 4, 5, 0}, DateTime{12345, 1, 1, 0, 0, 0, 0},
                               DateTime{2024, 3, 5, 123, 7, 9, 0}}) {
    Message m;
    m.when = when;
    std::string kept;
    records.format(chat, m, kept);
    EXPECT_NE(kept.find("," + when.format("%Y-%m-%d %H:%M:%S") + ","), std::string::npos) << kept;
  }
}

}  // namespace
}  // namespace talvex
