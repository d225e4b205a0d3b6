#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::TempDir;

TEST(CopyFileWithTimes, KeepsContentsModificationTimeAndMode) {
  TempDir dir;
  testing::write_text(dir / "a.bin", std::string("\0abc\xff", 5));
  fs::permissions(dir / "a.bin", fs::perms::owner_read | fs::perms::owner_exec);
  testing::set_mtime(dir / "a.bin", 1700000000);
  copy_file_with_times(dir / "a.bin", dir / "b.bin");
  EXPECT_EQ(testing::read_text(dir / "b.bin"), std::string("\0abc\xff", 5));
  struct stat a {}, b {};
  ASSERT_EQ(stat((dir / "a.bin").c_str(), &a), 0);
  ASSERT_EQ(stat((dir / "b.bin").c_str(), &b), 0);
  EXPECT_EQ(b.st_mtime, 1700000000);
  EXPECT_EQ(a.st_mode, b.st_mode);
}

TEST(CopyFileWithTimes, NamesTheMissingFileInItsError) {
  TempDir dir;
  try {
    copy_file_with_times(dir / "absent", dir / "b");
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("absent"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(dir / "b"));
}

TEST(WorkFolder, IsPrivateAndGoneAfterItsOwnerEnds) {
  fs::path seen;
  {
    WorkFolder work;
    seen = work.path();
    EXPECT_EQ(seen.filename().string().rfind("talvex-", 0), 0u);
    testing::write_text(seen / "sub" / "f", "x");
    struct stat st {};
    ASSERT_EQ(stat(seen.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_FALSE(fs::exists(seen));
}

TEST(Platform, ReadsVariablesOnlyWhenSetAndNotEmpty) {
  Platform p;
  p.environment = {{"A", ""}, {"B", "x"}};
  EXPECT_EQ(p.env("A"), std::optional<std::string>(""));
  EXPECT_EQ(p.env_nonempty("A"), std::nullopt);
  EXPECT_EQ(p.env_nonempty("B"), std::optional<std::string>("x"));
  EXPECT_EQ(p.env("C"), std::nullopt);
}

TEST(DateTime, FormatsWithEnglishNamesAndKeepsFractions) {
  auto dt = DateTime::utc_from_unix(1709647620.25);  // 2024-03-05 14:07:00.25 UTC
  ASSERT_TRUE(dt);
  EXPECT_EQ(dt->format("%A, %d %B %Y %H:%M:%S"), "Tuesday, 05 March 2024 14:07:00");
  EXPECT_EQ(dt->microsecond, 250000);
  EXPECT_FALSE(DateTime::utc_from_unix(1e20));
  EXPECT_FALSE(DateTime::utc_from_unix(std::nan("")));
}

}  // namespace
}  // namespace talvex
