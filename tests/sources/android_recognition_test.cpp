/*
 * Builds Android backup folders on disk and checks how a database is chosen in them and how the
 * result is described. android_newest_db ranks the files of one app folder, and describe_android
 * looks for such a folder in several places below the picked one, then fills in a Source. Files
 * get explicit modification times, because both the ranking and the label depend on them. Tests
 * that check the full label also fix the time zone, since the label shows local time.
 */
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

// The order is decided in steps: a plain undated file wins, then an undated encrypted one, then
// the latest date in the name. Modification time only settles what those steps leave equal, so a
// plain file from OLDER beats a crypt15 file from NEWER.
TEST(AndroidNewestDb, PrefersPlainThenUndatedThenTheNewestDate) {
  struct Case {
    std::string name;
    // File name and modification time in Unix seconds.
    std::vector<std::pair<std::string, long long>> files;
    // Empty when no file in the folder has a usable name.
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"plain beats newer crypt15",
       {{"msgstore.db", OLDER}, {"msgstore.db.crypt15", NEWER}},
       "msgstore.db"},
      {"undated plain beats a newer dated one",
       {{"msgstore.db", OLDER},
        {"msgstore-2024-03-01.1.db", NEWER},
        {"msgstore.db.crypt14", NEWER + 9}},
       "msgstore.db"},
      {"undated encrypted beats newer dated ones",
       {{"msgstore-2024-03-02.1.db.crypt15", NEWER},
        {"msgstore.db.crypt15", OLDER},
        {"msgstore-2024-03-03.1.db.crypt15", NEWER + 9}},
       "msgstore.db.crypt15"},
      {"only dated: the latest date in the name, whatever the times",
       {{"msgstore-2024-03-03.1.db.crypt15", OLDER},
        {"msgstore-2024-03-01.1.db.crypt15", NEWER},
        {"msgstore-2023-12-31.db.crypt14", NEWER + 9}},
       "msgstore-2024-03-03.1.db.crypt15"},
      {"two undated: the newest",
       {{"msgstore.db.crypt12", NEWER}, {"msgstore.db.crypt15", OLDER}},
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
    // A folder per case, so that files of an earlier case cannot win in a later one.
    AndroidBuilder app(dir / c.name);
    for (const auto& [file, mtime] : c.files) app.add_database(file, mtime);
    auto db = android_newest_db(app.app_folder());
    if (c.expected) {
      EXPECT_EQ(db, app.app_folder() / "Databases" / *c.expected) << c.name;
    } else {
      EXPECT_EQ(db, std::nullopt) << c.name;
    }
  }
  // A folder that does not exist gives an empty result, not an exception.
  EXPECT_EQ(android_newest_db(dir / "missing"), std::nullopt);
}

// All three names carry the date 2024-01-01 and the same modification time, so neither can
// separate them. The number after the date does not count as a tie-breaker either.
TEST(AndroidNewestDb, TakesTheFirstListedAmongEqualTimes) {
  TempDir dir;
  AndroidBuilder app(dir / "app");
  for (const char* name : {"msgstore-2024-01-01.db", "msgstore-2024-01-01.1.db",
                           "msgstore-2024-01-01.2.db"}) {
    app.add_database(name, NEWER);
  }
  fs::path first;
  // The order of a directory listing is unspecified and differs between file systems, so the
  // expected winner is read from the folder itself and not written down as a name.
  for (const auto& entry : fs::directory_iterator(app.app_folder() / "Databases")) {
    first = entry.path();
    break;
  }
  EXPECT_EQ(android_newest_db(app.app_folder()), first);
}

// Each layout is built with the database in it, and the picked folder is the top of that layout.
// The search has to come down to the app folder and report it as both path and media root, since
// no layout here is given a separate "Media" folder.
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
      {AndroidNesting::rooted, "whatsapp", "com.whatsapp"},
      {AndroidNesting::rooted, "business", "com.whatsapp.w4b"},
      {AndroidNesting::flat, "whatsapp", "."},
  };
  TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    // The counter gives each layout a fresh folder; the relative paths repeat and could not serve
    // as names.
    fs::path picked = dir / ("picked" + std::to_string(++n));
    AndroidBuilder app(picked, c.nesting, c.app);
    app.add_database("msgstore.db", NEWER);
    auto source = describe_android(picked, c.app);
    // Stops the test on failure, because the checks below dereference the result.
    ASSERT_TRUE(source) << c.relative;
    // "." stands for the picked folder itself. Joining it would give "picked1/.", which fs::path
    // compares as different from "picked1".
    fs::path expected = c.relative == "." ? picked : picked / c.relative;
    EXPECT_EQ(source->kind, SourceKind::android);
    EXPECT_EQ(source->path, expected);
    EXPECT_EQ(source->media_root, expected);
    // The builder is asked for the databases folder, so the check holds for whichever place the
    // layout uses.
    EXPECT_EQ(source->database, app.databases() / "msgstore.db");
    EXPECT_EQ(source->device, "Android (" + expected.filename().string() + ")");
    EXPECT_EQ(source->app, c.app);
    EXPECT_EQ(source->apps, std::vector<std::string>{c.app});
    EXPECT_FALSE(source->encrypted);
  }
}

// Picking the databases folder must give the same source as picking its parent, so the path is
// reported one level up.
TEST(DescribeAndroid, TakesTheDatabasesFolderItselfAndFindsTheMediaBesideIt) {
  TempDir dir;
  AndroidBuilder app(dir / "phone");
  app.add_database("msgstore.db.crypt15", NEWER);
  auto picked_databases = describe_android(app.databases(), "whatsapp");
  ASSERT_TRUE(picked_databases);
  EXPECT_EQ(picked_databases->path, app.app_folder());
  EXPECT_EQ(picked_databases->database, app.databases() / "msgstore.db.crypt15");

  // Media in the first place that has a "Media" folder: beside the databases, in the app's
  // folder below, or in the shared-storage layout below.
  const std::vector<fs::path> media_places = {
      ".", "WhatsApp", "WhatsApp Business", "Android/media/com.whatsapp/WhatsApp",
      "Android/media/com.whatsapp.w4b/WhatsApp Business"};
  int n = 0;
  for (const fs::path& place : media_places) {
    // A new folder for each place: a "Media" folder left from an earlier round could be found
    // first and hide a failure.
    AndroidBuilder each(dir / ("media" + std::to_string(++n)), AndroidNesting::rooted);
    each.add_database("msgstore.db", NEWER);
    const fs::path root = place == "." ? each.app_folder() : each.app_folder() / place;
    fs::create_directories(root / "Media");
    // The database stays in the same spot in each round; only the place of "Media" moves, so path
    // and media_root may differ.
    auto source = describe_android(each.picked(), "whatsapp");
    ASSERT_TRUE(source) << place;
    EXPECT_EQ(source->media_root, root) << place;
  }
}

// Both app folders lie in one picked folder, and the business one has the newer database. The
// WhatsApp folder is still taken, so the order of places decides, not the time or the app
// argument. That argument only ends up in app, apps and the label.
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
  // rfind with position 0 tests for a prefix. The rest of the label holds a local time, which
  // would vary with the machine's zone.
  EXPECT_EQ(source->label.rfind("Android WhatsApp Business backup — ", 0), 0u) << source->label;
}

TEST(DescribeAndroid, SkipsPlacesWithoutAChatDatabase) {
  TempDir dir;
  // The picked folder has a Databases folder, but nothing in it is a chat database.
  AndroidBuilder top(dir / "phone");
  top.add_database("msgstore.db.crypt13", NEWER);
  top.add_database("chatsettings.db", NEWER);
  // crypt13 is no accepted ending, so the folder gives nothing although a "Databases" folder is
  // there.
  EXPECT_FALSE(describe_android(dir / "phone", "whatsapp"));

  // Built into the same "phone" folder, so the unusable databases stay at the top and the search
  // must go past them to the shared-storage layout.
  AndroidBuilder media(dir / "phone", AndroidNesting::shared_storage, "business");
  media.add_database("msgstore.db.crypt15", NEWER);
  // The business folder is found although "whatsapp" is asked for: the app argument does not
  // filter the places.
  auto source = describe_android(dir / "phone", "whatsapp");
  ASSERT_TRUE(source);
  EXPECT_EQ(source->path, media.app_folder());

  fs::create_directories(dir / "bare");
  EXPECT_FALSE(describe_android(dir / "bare", "whatsapp"));
  EXPECT_FALSE(describe_android(dir / "missing", "whatsapp"));
}

TEST(DescribeAndroid, ShowsTheDatabaseTimeInLocalTime) {
  // POSIX zone strings count the offset westwards, so "-5:30" means five and a half hours ahead of
  // UTC. The object must live until describe_android has run.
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
  // An hour newer but encrypted, so it loses to the plain file. The label must then show 15:27 and
  // not 16:27, and no encrypted mark: time and flag both come from the chosen file.
  app.add_database("msgstore.db.crypt15", NEWER + 3600);
  auto source = describe_android(app.app_folder(), "whatsapp");
  ASSERT_TRUE(source);
  EXPECT_EQ(source->label, "Android WhatsApp backup — 2024-05-01 15:27");
  EXPECT_FALSE(source->encrypted);
}

}  // namespace
}  // namespace talvex
