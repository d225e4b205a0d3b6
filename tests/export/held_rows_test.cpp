#include "export/held_rows.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;

// Two chats' records held against one small cap: the first stays in memory, the second goes to
// its file once the cap is passed, and both come out whole and in order.
TEST(HeldRows, SpillPastTheSharedCapAndAppendEverythingInOrder) {
  testing::TempDir dir;
  std::atomic<std::size_t> held{0};
  std::string expected;
  {
    HeldRows first(dir / "1.csv", held, 64), second(dir / "2.csv", held, 64);
    for (int i = 0; i < 3; ++i) first.add("a" + std::to_string(i) + ",x\r\n");
    for (int i = 0; i < 40; ++i) second.add("b" + std::to_string(i) + ",\"y\nz\"\r\n");
    first.close();
    second.close();
    EXPECT_FALSE(first.spilled());
    EXPECT_TRUE(second.spilled());
    EXPECT_TRUE(fs::exists(dir / "2.csv"));
    EXPECT_FALSE(fs::exists(dir / "1.csv"));
    EXPECT_LE(held.load(), 64u);
    {
      CsvWriter out(dir / "all.csv");
      first.append_to(out);
      second.append_to(out);
      out.close();
    }
    for (int i = 0; i < 3; ++i) expected += "a" + std::to_string(i) + ",x\r\n";
    for (int i = 0; i < 40; ++i) expected += "b" + std::to_string(i) + ",\"y\nz\"\r\n";
    EXPECT_EQ(held.load(), 0u);
  }
  const std::string all = testing::read_text(dir / "all.csv");
  ASSERT_GE(all.size(), expected.size());
  EXPECT_EQ(all.substr(all.size() - expected.size()), expected);
  EXPECT_FALSE(fs::exists(dir / "2.csv"));
}

TEST(HeldRows, ASpillFileThatCannotBeMadeIsAFileSystemError) {
  testing::TempDir dir;
  std::atomic<std::size_t> held{0};
  HeldRows rows(dir / "missing" / "r.csv", held, 4);
  rows.add("ab\r\n");
  EXPECT_THROW(rows.add("cd\r\n"), std::system_error);
}

}  // namespace
}  // namespace talvex
