#include <gtest/gtest.h>

#include "sources/recognise.h"
#include "support/scoped_env.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;

const fs::path REAL = fs::path(TALVEX_SHARED_DIR) / "samples" / "real";

// Recognition reads the samples in place; the check afterwards proves it left them alone.
class RealBackupSample : public ::testing::Test {
 protected:
  fs::path sample(const char* name) {
    fs::path folder = REAL / name;
    if (!fs::is_directory(folder)) return {};
    return folder;
  }
};

TEST_F(RealBackupSample, RecognisesTheIos14BackupAndItsWhatsAppDatabase) {
  fs::path folder = sample("ios14-backup-standins");
  if (folder.empty()) GTEST_SKIP() << "sample folder " << REAL << " is absent";
  auto before = testing::snapshot_tree(folder);
  testing::ScopedTimeZone zone("<-0800>8");
  auto source = describe_backup(folder);
  ASSERT_TRUE(source);
  // Info.plist only: device "iPhone", no product name, last backup 2021-12-03 19:33:13 UTC.
  EXPECT_EQ(source->label, "iPhone backup: iPhone — 2021-12-03 19:33 — not encrypted");
  EXPECT_EQ(source->backup_date, (DateTime{2021, 12, 3, 19, 33, 13, 0}));
  EXPECT_EQ(source->apps, std::vector<std::string>{"whatsapp"});
  EXPECT_EQ(testing::snapshot_tree(folder), before);
}

TEST_F(RealBackupSample, RecognisesABackupWithoutWhatsAppByItsFolderName) {
  fs::path folder = sample("ios-backup-without-whatsapp");
  if (folder.empty()) GTEST_SKIP() << "sample folder " << REAL << " is absent";
  auto before = testing::snapshot_tree(folder);
  auto source = describe_backup(folder);
  ASSERT_TRUE(source);
  // Its property lists hold none of the keys recognition reads.
  EXPECT_EQ(source->label,
            "iPhone backup: ios-backup-without-whatsapp — date unknown — not encrypted");
  EXPECT_FALSE(source->encrypted);
  EXPECT_EQ(source->apps, std::vector<std::string>{});
  EXPECT_EQ(testing::snapshot_tree(folder), before);
}

TEST(EncryptedBackupSample, IsRecognisedAsEncryptedWithoutAskingItsManifest) {
  fs::path folder = fs::path(TALVEX_SHARED_DIR) / "samples" / "ios-encrypted" / "synthetic-0000";
  if (!fs::is_directory(folder)) GTEST_SKIP() << "sample folder " << folder << " is absent";
  auto before = testing::snapshot_tree(folder);
  auto source = describe_backup(folder);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->label, "iPhone backup: synthetic-0000 — date unknown — encrypted");
  EXPECT_TRUE(source->encrypted);
  EXPECT_FALSE(source->apps);
  // Its Manifest.db is encrypted: asked directly, the manifest cannot be read.
  EXPECT_EQ(backup_apps(folder), std::nullopt);
  EXPECT_EQ(testing::snapshot_tree(folder), before);
}

}  // namespace
}  // namespace talvex
