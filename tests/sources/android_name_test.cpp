/*
 * Pins down which file names matches_android_db_name accepts, first with a table of fixed answers,
 * then with a sweep that compares it with a std::regex built from ANDROID_DB_RE. The table can
 * catch a mistake that matcher and pattern share, while the sweep catches the two drifting apart
 * on combinations the table does not list. Both tests work on plain strings and touch no files.
 */
#include <gtest/gtest.h>

#include <regex>

#include "sources/recognise.h"

namespace talvex {
namespace {

TEST(AndroidDbName, AcceptsOnlyTheChatDatabaseNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"msgstore.db", true},
      {"msgstore.db.crypt12", true},
      {"msgstore.db.crypt14", true},
      {"msgstore.db.crypt15", true},
      {"msgstore-2024-03-01.db", true},
      {"msgstore-2024-03-01.1.db", true},
      {"msgstore-2024-03-01.1.db.crypt14", true},
      {"msgstore-2024-03-01.123.db.crypt15", true},
      {"msgstore.db.crypt13", false},
      {"msgstore.db.crypt1", false},
      {"msgstore.db.crypt", false},
      {"msgstore.db.crypt150", false},
      {"msgstore.db.bak", false},
      {"msgstore.db-wal", false},
      {"msgstore.sqlite", false},
      {"msgstore", false},
      {"msgstore.", false},
      {"MSGSTORE.db", false},
      {"msgstore.DB", false},
      {"xmsgstore.db", false},
      {"msgstore.db ", false},
      {"msgstore.db\n", false},
      {"msgstore-2024-3-01.db", false},
      {"msgstore-24-03-01.db", false},
      {"msgstore-2024-03-01..db", false},
      {"msgstore-2024-03-01.x.db", false},
      {"msgstore-2024-03-01.1", false},
      {"msgstore-2024-03-01", false},
      {"msgstore-.db", false},
      {"msgstore.1.db", false},
      {"msgstore-２０２４-03-01.db", false},  // full-width digits are not ASCII digits
      {"wa.db", false},
      {"", false},
  };
  for (const auto& [name, expected] : cases) {
    // The quotes make a trailing space or line break visible when a row fails.
    EXPECT_EQ(matches_android_db_name(name), expected) << '"' << name << '"';
  }
}

// The hand-written matcher must agree with the pattern it stands for on every name built from
// the pattern's own pieces and their near misses.
TEST(AndroidDbName, AgreesWithThePatternOnGeneratedNames) {
  const std::regex pattern{std::string(ANDROID_DB_RE)};
  // Each list mixes valid pieces with near misses: "msgstore" + "-2024-03-01.7" + ".db" +
  // ".crypt14" should match, but ending in ".crypt13" spoils it.
  const std::vector<std::string> stems = {"msgstore", "msgstor", "msgstorex", ""};
  const std::vector<std::string> dates = {
      "",           "-2024-03-01",  "-2024-03-01.7", "-2024-03-01.70",
      "-2024-03-1", "-20240-03-01", "-2024-03-01.",  "-2024_03_01",
      "-abcd-ef-gh"};
  const std::vector<std::string> middles = {".db", ".dbx", "db", ".d", ""};
  const std::vector<std::string> ends = {"",        ".crypt12", ".crypt14",  ".crypt15", ".crypt13",
                                         ".crypt1", ".crypt",   ".crypt125", ".CRYPT15", "-wal"};
  int checked = 0;
  for (const auto& stem : stems) {
    for (const auto& date : dates) {
      for (const auto& middle : middles) {
        for (const auto& end : ends) {
          std::string name = stem + date + middle + end;
          // regex_match demands that the whole name fits, unlike regex_search, so leftovers as in
          // ".dbx" must be rejected too.
          EXPECT_EQ(matches_android_db_name(name), std::regex_match(name, pattern)) << name;
          ++checked;
        }
      }
    }
  }
  // 1800 names in all. A piece added to or dropped from a list needs its factor changed here.
  EXPECT_EQ(checked, 4 * 9 * 5 * 10);
}

}  // namespace
}  // namespace talvex
