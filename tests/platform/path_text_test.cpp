#include "platform/path_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::TempDir;

// UTF-8 bytes of a u8 literal, as the program holds every name.
std::string text(const char8_t* utf8) { return reinterpret_cast<const char*>(utf8); }

// Names outside every Windows code page (Arabic and Chinese together, an emoji that is two
// UTF-16 units), a Latin-1 letter that a code page would take as two, and blanks (not at the
// end, which Windows drops).
const std::vector<std::string> NAMES = {
    text(u8"\u0639\u0627\u0626\u0644\u0629 caf\u00e9"),   // "عائلة café"
    text(u8"\u65e5\u672c \U0001F3E1 \u0436"),               // "日本 🏡 ж"
    text(u8"caf\u00e9.txt"), "  blanks  inside"};

TEST(PathText, FilesNamedFromUtf8TextCarryThatNameOnDisk) {
  for (const std::string& name : NAMES) {
    SCOPED_TRACE(name);
    TempDir dir;
    testing::write_text(dir.path() / utf8_path(name), "x");
    std::vector<fs::path> listed;
    for (const auto& entry : fs::directory_iterator(dir.path())) listed.push_back(entry.path());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(path_text(listed[0].filename()), name);
    // The system's own name of the file, through the standard library's UTF-8 conversion
    // rather than ours.
    const std::u8string own = listed[0].filename().u8string();
    EXPECT_EQ(std::string(own.begin(), own.end()), name);
    EXPECT_EQ(read_file(dir.path() / utf8_path(name)).value_or(""), "x");
  }
}

TEST(PathText, KeepsTheTextOfEveryComponentAndJoinsGenericallyWithSlashes) {
  const fs::path path = utf8_path(NAMES[0]) / utf8_path(NAMES[1]) / "media";
  EXPECT_EQ(generic_path_text(path), NAMES[0] + "/" + NAMES[1] + "/media");
  std::vector<std::string> parts;
  for (const fs::path& part : path) parts.push_back(path_text(part));
  EXPECT_EQ(parts, (std::vector<std::string>{NAMES[0], NAMES[1], "media"}));
  EXPECT_EQ(path_text(utf8_path(NAMES[1])), NAMES[1]);
}

TEST(PathText, WithEndingAddsToTheLastNameOnly) {
  const fs::path db = utf8_path(NAMES[1]) / utf8_path(NAMES[2]);
  const fs::path wal = with_ending(db, "-wal");
  EXPECT_EQ(path_text(wal.filename()), NAMES[2] + "-wal");
  EXPECT_EQ(wal.parent_path(), db.parent_path());
  EXPECT_EQ(path_text(with_ending(db, text(u8"\u00e9")).filename()), NAMES[2] + text(u8"\u00e9"));
}

}  // namespace
}  // namespace talvex
