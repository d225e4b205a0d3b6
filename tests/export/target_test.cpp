/*
 * Checks what decides whether an export may start: the free space against the size of the source's
 * media, and whether the output folder can be used. Sources are built by hand as a kind, a path
 * and an optional media root, over small files in a temporary folder. The space check takes plain
 * numbers, so no disk has to be filled. Refusals are compared both as English text and as a key
 * with values.
 */
#include "export/target.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

Source source(SourceKind kind, const fs::path& path,
              std::optional<fs::path> media_root = std::nullopt) {
  Source s;
  s.kind = kind;
  s.path = path;
  s.media_root = std::move(media_root);
  return s;
}

TEST(SpaceShortfall, RefusesOnlyWhenTheFreeSpaceIsClearlyTooSmall) {
  struct Case {
    std::int64_t media, free;
    bool refused;
  } cases[] = {
      {0, 0, false},     {1000, 500, false},  // half is enough: the folder also holds files no
                                              // message names
      {1000, 499, true}, {6000000, 524288, true}, {6000000, 100000000, false},
  };
  for (const Case& c : cases) {
    // The limit is half the media size: for 1000 bytes, 500 free passes and 499 is refused.
    EXPECT_EQ(space_shortfall("/out", c.media, c.free).has_value(), c.refused)
        << c.media << " " << c.free;
  }
  // Sizes are written in decimal units, so 524288 bytes read as 524.3 kB, not 512.
  EXPECT_EQ(space_shortfall("/out", 6000000, 524288)->text,
            "Not enough space to export into /out: the source's media folder holds at least "
            "6.0 MB and only 524.3 kB is free there. Free some space, choose another output "
            "folder, or leave the media out.");
}

// Only a folder that holds the source's media alone is measured.
TEST(MediaEstimate, AddsUpTheSourcesOwnMediaFolder) {
  TempDir dir;
  testing::write_text(dir / "app/Media/WhatsApp Images/a.jpg", "12345");
  testing::write_text(dir / "app/Media/b.opus", "123");
  testing::write_text(dir / "app/other.txt", "not media");
  testing::write_text(dir / "store/Message/Media/c.jpg", "1234");
  testing::write_text(dir / "Desktop/ChatStorage.sqlite", "");
  testing::write_text(dir / "Desktop/holiday.mov", "large and unrelated");

  const Source android = source(SourceKind::android, dir / "app", dir / "app");
  const Source store =
      source(SourceKind::db, dir / "store/ChatStorage.sqlite", dir / "store/Message");
  const Source saved = source(SourceKind::db, dir / "Desktop/ChatStorage.sqlite", dir / "Desktop");
  const Source backup = source(SourceKind::backup, dir / "store");
  // 5 bytes of a.jpg in a subfolder plus 3 of b.opus; other.txt lies beside Media and is not
  // counted.
  EXPECT_EQ(media_estimate(android, 1000), 8);
  EXPECT_EQ(media_estimate(store, 1000), 4);
  // This media root has no Media folder, only unrelated files such as holiday.mov, so there is no
  // estimate rather than 0.
  EXPECT_EQ(media_estimate(saved, 1000), std::nullopt);
  EXPECT_EQ(media_estimate(backup, 1000), std::nullopt);
  // Past `enough` it stops counting.
  EXPECT_LE(media_estimate(android, 2), 8);
  // Either file alone exceeds 2, so the result may be 3, 5 or 8 depending on which is met first;
  // only the bounds are fixed.
  EXPECT_GT(media_estimate(android, 2), 2);
}

TEST(CheckExportTarget, AcceptsAWritableFolderOrOneStillToBeMade) {
  TempDir dir;
  const Source store =
      source(SourceKind::db, dir / "store/ChatStorage.sqlite", dir / "store/Message");
  fs::create_directories(dir / "out");
  EXPECT_NO_THROW(check_export_target(dir / "out", store, true));
  EXPECT_NO_THROW(check_export_target(dir / "new/deeper", store, true));
  // The check leaves nothing behind: a missing folder is not created, and an existing one stays
  // empty.
  EXPECT_FALSE(fs::exists(dir / "new"));
  EXPECT_TRUE(fs::is_empty(dir / "out"));
  EXPECT_THROW(check_export_target(dir / "store/Message/x", store, false), UserError);
}

// The window writes these refusals in its own language from their keys and values.
TEST(CheckExportTarget, RefusalsCarryTheirKeyAndTheFoldersTheyName) {
  TempDir dir;
  const Source store =
      source(SourceKind::db, dir / "store/ChatStorage.sqlite", dir / "store/Message");
  // The first case's target lies beside Message, not in it, yet is refused: the source named is
  // the folder that holds the database.
  fs::create_directories(dir / "store/Message");
  testing::write_text(dir / "a-file", "x");
  struct Case {
    fs::path out;
    std::string key;
    PhraseValues values;
  } cases[] = {
      {dir / "store/out", "target_in_source",
       {{"target", (dir / "store/out").string()}, {"source", (dir / "store").string()}}},
      {dir / "a-file/out", "target_not_folder",
       {{"target", (dir / "a-file/out").string()}, {"path", (dir / "a-file").string()}}},
  };
  for (const Case& c : cases) {
    try {
      check_export_target(c.out, store, false);
      // Without this, an accepted folder would pass unnoticed, as the expectations run only in the
      // catch.
      ADD_FAILURE() << c.out << " accepted";
    } catch (const UserError& e) {
      EXPECT_EQ(e.phrase().key, c.key) << e.what();
      EXPECT_EQ(e.phrase().values, c.values) << e.what();
      EXPECT_EQ(e.phrase().text, e.what());
    }
  }
  // The values keep exact byte counts, while the text has them rounded.
  EXPECT_EQ(space_shortfall("/out", 6000000, 524288)->values,
            (PhraseValues{{"target", std::string("/out")},
                          {"media_bytes", std::int64_t{6000000}},
                          {"free_bytes", std::int64_t{524288}}}));
}

}  // namespace
}  // namespace talvex
