#include <gtest/gtest.h>

#include <ctime>

#include "sources/recognise.h"
#include "support/android_builder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using testing::AndroidBuilder;
using testing::AndroidNesting;
using testing::TempDir;

constexpr long long OLDER = 1700000000;  // 2023-11-14
constexpr long long NEWER = 1714577220;  // 2024-05-01 15:27:00 UTC

TEST(AndroidNewestDb, PrefersThePlainDatabaseEvenWhenAnEncryptedOneIsNewer) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, long long>> files;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"plain beats newer crypt15",
       {{"msgstore.db", OLDER}, {"msgstore.db.crypt15", NEWER}},
       "msgstore.db"},
      {"newest plain",
       {{"msgstore.db", OLDER},
        {"msgstore-2024-03-01.1.db", NEWER},
        {"msgstore.db.crypt14", NEWER + 9}},
       "msgstore-2024-03-01.1.db"},
      {"newest encrypted without a plain one",
       {{"msgstore.db.crypt12", NEWER}, {"msgstore-2024-01-01.db.crypt14", OLDER}},
       "msgstore.db.crypt12"},
      {"other names are ignored",
       {{"msgstore.db.crypt15", OLDER},
        {"msgstore.db.bak", NEWER},
        {"wa.db", NEWER},
        {"msgstore.db.crypt13", NEWER}},
       "msgstore.db.crypt15"},
      {"nothing usable", {{"msgstore.db.crypt13", NEWER}, {"axolotl.db", NEWER}}, std::nullopt},
  };
  TempDir dir;
  for (const Case& c : cases) {
    AndroidBuilder app(dir / c.name);
    for (const auto& [file, mtime] : c.files) app.add_database(file, mtime);
    auto db = android_newest_db(app.app_folder());
    if (c.expected) {
      EXPECT_EQ(db, app.app_folder() / "Databases" / *c.expected) << c.name;
    } else {
      EXPECT_EQ(db, std::nullopt) << c.name;
    }
  }
  EXPECT_EQ(android_newest_db(dir / "missing"), std::nullopt);
}

TEST(AndroidNewestDb, TakesTheFirstListedAmongEqualTimes) {
  TempDir dir;
  AndroidBuilder app(dir / "app");
  for (const char* name : {"msgstore.db", "msgstore-2024-01-01.db", "msgstore-2024-02-02.db",
                           "msgstore-2024-03-03.db"}) {
    app.add_database(name, NEWER);
  }
  fs::path first;
  for (const auto& entry : fs::directory_iterator(app.app_folder() / "Databases")) {
    first = entry.path();
    break;
  }
  EXPECT_EQ(android_newest_db(app.app_folder()), first);
}

TEST(DescribeAndroid, FindsTheAppFolderInEachKnownPlace) {
  struct Case {
    AndroidNesting nesting;
    std::string app;
    fs::path relative;
  };
  const std::vector<Case> cases = {
      {AndroidNesting::none, "whatsapp", "."},
      {AndroidNesting::app_folder, "whatsapp", "WhatsApp"},
      {AndroidNesting::app_folder, "business", "WhatsApp Business"},
      {AndroidNesting::shared_storage, "whatsapp", "Android/media/com.whatsapp/WhatsApp"},
      {AndroidNesting::shared_storage, "business",
       "Android/media/com.whatsapp.w4b/WhatsApp Business"},
  };
  TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    fs::path picked = dir / ("picked" + std::to_string(++n));
    AndroidBuilder app(picked, c.nesting, c.app);
    app.add_database("msgstore.db", NEWER);
    auto source = describe_android(picked, c.app);
    ASSERT_TRUE(source) << c.relative;
    fs::path expected = c.relative == "." ? picked : picked / c.relative;
    EXPECT_EQ(source->kind, "android");
    EXPECT_EQ(source->path, expected);
    EXPECT_EQ(source->media_root, expected);
    EXPECT_EQ(source->device, "Android (" + expected.filename().string() + ")");
    EXPECT_EQ(source->app, c.app);
    EXPECT_EQ(source->apps, std::vector<std::string>{c.app});
    EXPECT_FALSE(source->encrypted);
  }
}

TEST(DescribeAndroid, TakesTheWhatsAppFolderFirstAndRecordsTheGivenApp) {
  TempDir dir;
  AndroidBuilder standard(dir / "phone", AndroidNesting::app_folder, "whatsapp");
  AndroidBuilder business(dir / "phone", AndroidNesting::app_folder, "business");
  standard.add_database("msgstore.db", OLDER);
  business.add_database("msgstore.db", NEWER);
  auto source = describe_android(dir / "phone", "business");
  ASSERT_TRUE(source);
  EXPECT_EQ(source->path, standard.app_folder());
  EXPECT_EQ(source->app, "business");
  EXPECT_EQ(source->apps, std::vector<std::string>{"business"});
  EXPECT_EQ(source->label.rfind("Android WhatsApp Business backup — ", 0), 0u) << source->label;
}

TEST(DescribeAndroid, SkipsPlacesWithoutAChatDatabase) {
  TempDir dir;
  // The picked folder has a Databases folder, but nothing in it is a chat database.
  AndroidBuilder top(dir / "phone");
  top.add_database("msgstore.db.crypt13", NEWER);
  top.add_database("chatsettings.db", NEWER);
  EXPECT_FALSE(describe_android(dir / "phone", "whatsapp"));

  AndroidBuilder media(dir / "phone", AndroidNesting::shared_storage, "business");
  media.add_database("msgstore.db.crypt15", NEWER);
  auto source = describe_android(dir / "phone", "whatsapp");
  ASSERT_TRUE(source);
  EXPECT_EQ(source->path, media.app_folder());

  fs::create_directories(dir / "bare");
  EXPECT_FALSE(describe_android(dir / "bare", "whatsapp"));
  EXPECT_FALSE(describe_android(dir / "missing", "whatsapp"));
}

TEST(DescribeAndroid, ShowsTheDatabaseTimeInLocalTime) {
  testing::ScopedTimeZone zone("<+0530>-5:30");
  TempDir dir;
  AndroidBuilder app(dir / "WhatsApp Business");
  app.add_database("msgstore.db.crypt14", NEWER);  // 15:27 UTC is 20:57 at +05:30
  auto source = describe_android(app.app_folder(), "business");
  ASSERT_TRUE(source);
  EXPECT_EQ(source->label, "Android WhatsApp Business backup — 2024-05-01 20:57 — encrypted");
  EXPECT_TRUE(source->encrypted);
  ASSERT_TRUE(source->backup_date);
  EXPECT_EQ(*source->backup_date, (DateTime{2024, 5, 1, 20, 57, 0, 0}));
  EXPECT_EQ(source->device, "Android (WhatsApp Business)");
}

TEST(DescribeAndroid, LabelsPlainDatabasesWithoutTheEncryptedMark) {
  testing::ScopedTimeZone zone("UTC0");
  TempDir dir;
  AndroidBuilder app(dir / "a");
  app.add_database("msgstore.db", NEWER);
  app.add_database("msgstore.db.crypt15", NEWER + 3600);
  auto source = describe_android(app.app_folder(), "whatsapp");
  ASSERT_TRUE(source);
  EXPECT_EQ(source->label, "Android WhatsApp backup — 2024-05-01 15:27");
  EXPECT_FALSE(source->encrypted);
}

}  // namespace
}  // namespace talvex
