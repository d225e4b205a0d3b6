/*
 * Exercises WindowApp from its list of sources, through opening one, to exporting its chats, using
 * small stores built in a temporary home folder. A typical test adds a source, which puts it at
 * index 0, opens that index, and then exports or looks at the working folder. One test runs the
 * same calls as tasks of the app's job and reads the outcome from its snapshots. The last test
 * needs no app and checks only the JSON form of a source.
 */
#include "window/app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "platform/errors.h"
#include "platform/files.h"
#include "sources/apps.h"
#include "sources/recognise.h"
#include "support/backup_builder.h"
#include "support/encrypted_backup_builder.h"
#include "support/ios_schema_builder.h"
#include "support/temp_dir.h"
#include "support/window_fakes.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Gives each test a WindowApp whose home is a fresh temporary folder, so discovery looks there and
// not in the home of whoever runs the tests. The helpers build sources but do not add them to the
// app; each test does that itself.
class AppTest : public ::testing::Test {
 protected:
  AppTest() {
    Platform p;
    p.system = System::other;
    p.home = home_.path();
    app_ = std::make_unique<WindowApp>(
        AppServices{p, std::make_shared<testing::FakeDesktop>(), clock_, {}});
  }

  // A loose store with one chat of one message.
  fs::path make_store(const fs::path& folder) {
    testing::IosStoreBuilder store(folder / "ChatStorage.sqlite");
    auto chat = store.add_chat({{"ZCONTACTJID", "1@s.whatsapp.net"}, {"ZPARTNERNAME", "Sam"}});
    store.add_message({{"ZCHATSESSION", chat}, {"ZMESSAGEDATE", 7e8}, {"ZTEXT", "hi"}});
    store.finish();
    return folder / "ChatStorage.sqlite";
  }
  Source db_source(const fs::path& file) {
    Source s;
    s.kind = SourceKind::db;
    s.path = file;
    s.label = "Database: " + file.parent_path().string();
    return s;
  }
  // A plain backup whose manifest lists a chat database for the apps given.
  Source make_backup(const fs::path& folder, const std::vector<std::string>& apps) {
    // The store is built outside the backup folder and only its bytes go in, once under each app's
    // domain. Every app listed therefore has the same single chat.
    const std::string db = *read_file(make_store(home_ / "backup-store"));
    testing::BackupBuilder backup(folder);
    backup.write_info_plist(
        {.device_name = "Phone", .product_name = {}, .last_backup_date = 1.7e9});
    for (const std::string& app : apps) backup.add_file(app_domain(app), "ChatStorage.sqlite", db);
    return *describe_backup(folder);
  }

  // Members are destroyed in reverse order, so app_ goes before the home folder it works with is
  // removed.
  TempDir home_;
  std::shared_ptr<testing::FakeClock> clock_ = std::make_shared<testing::FakeClock>();
  std::unique_ptr<WindowApp> app_;
};

// Starting from the one discovered capture, each added source goes to the front: a, then the
// capture again, then b, which gives b, capture, a. The capture appears once although it was both
// discovered and added, and its new label shows that the added copy replaced the discovered one.
TEST_F(AppTest, HandAddedSourcesComeFirstAndOnlyOnce) {
  // A capture in the default output folder, which discovery finds.
  testing::BackupBuilder capture(home_ / "WhatsApp iPhone capture" / "00008101");
  capture.write_info_plist({.device_name = "Phone", .product_name = {}, .last_backup_date = 1.7e9});
  capture.create_manifest_db();
  app_->refresh_sources();
  ASSERT_EQ(app_->sources().size(), 1u);

  Source a = db_source(home_ / "a" / "ChatStorage.sqlite");
  Source b = db_source(home_ / "b" / "ChatStorage.sqlite");
  Source found = app_->sources()[0];
  found.label = "by hand";
  EXPECT_EQ(app_->add_source(a), 0);
  EXPECT_EQ(app_->add_source(found), 0);
  EXPECT_EQ(app_->add_source(b), 0);
  auto paths = [&] {
    std::vector<fs::path> out;
    for (const Source& s : app_->sources()) out.push_back(s.path);
    return out;
  };
  EXPECT_EQ(paths(), (std::vector<fs::path>{b.path, found.path, a.path}));
  EXPECT_EQ(app_->sources()[1].label, "by hand");
  // Adding a path again moves it to the front.
  a.label = "again";
  // The list b, capture, a becomes a, b, capture: the old entry for a is dropped and the new label
  // kept.
  EXPECT_EQ(app_->add_source(a), 0);
  EXPECT_EQ(paths(), (std::vector<fs::path>{a.path, b.path, found.path}));
  EXPECT_EQ(app_->sources()[0].label, "again");
}

// The app passed to open matters only for a backup, which can hold several. The loose database
// stays "whatsapp" although "business" is asked for, while the backup with both opens as
// "business".
TEST_F(AppTest, OpeningKeepsTheSourcesOwnAppExceptForBackups) {
  app_->add_source(db_source(make_store(home_ / "loose")));
  EXPECT_EQ(app_->open(0, "", "business"), (Json{{"chats", 1}}));
  EXPECT_EQ(app_->opened_source()->app, "whatsapp");

  app_->add_source(make_backup(home_ / "both", {"whatsapp", "business"}));
  EXPECT_EQ(app_->open(0, "", "business"), (Json{{"chats", 1}}));
  EXPECT_EQ(app_->opened_source()->app, "business");
}

// The missing app is noticed before the old data is closed, so the working folder keeps its path
// and the earlier chat can still be exported. The next test covers a failure that comes too late
// for that.
TEST_F(AppTest, BackupWithoutTheAppFailsAndLeavesTheOpenDataOpen) {
  app_->add_source(db_source(make_store(home_ / "loose")));
  app_->open(0, "", "whatsapp");
  const fs::path work = app_->work_path();
  app_->add_source(make_backup(home_ / "plain", {"whatsapp"}));
  try {
    app_->open(0, "", "business");
    FAIL() << "opened";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "This backup contains no WhatsApp Business data.");
  }
  EXPECT_EQ(app_->work_path(), work);
  EXPECT_TRUE(is_folder(work));
  Json result = app_->run_export(std::nullopt, {.include_media = false}, (home_ / "out").string());
  EXPECT_EQ(result["chats"], 1);
  EXPECT_EQ(result["messages"], 1);
}

// The source's file does not exist, and by the time open fails the old data has been given up. The
// old working folder is gone and a new one is in place, ready for another attempt.
TEST_F(AppTest, FailedOpenClosesTheOldDataAndRenewsTheWorkingFolder) {
  app_->add_source(db_source(make_store(home_ / "loose")));
  app_->open(0, "", "whatsapp");
  const fs::path first = app_->work_path();
  app_->add_source(db_source(home_ / "missing" / "ChatStorage.sqlite"));
  EXPECT_ANY_THROW(app_->open(0, "", "whatsapp"));
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(is_folder(app_->work_path()));
  EXPECT_EQ(app_->chats().size(), 1u);  // the last good chat list stays
  // The chat list outlives the failure, but nothing is open any more, so there is nothing to
  // export.
  EXPECT_THROW(app_->run_export(std::nullopt, {}, ""), UserError);
  // Only two sources were added, so index 5 is out of range.
  EXPECT_THROW(app_->open(5, "", "whatsapp"), UserError);
}

// An export must not write into the folder it reads from. Comparing the folder's entries before
// and after shows that the refusal comes before the output folder is made.
TEST_F(AppTest, AnExportIntoTheOpenedSourceIsRefused) {
  // A store beside its Message folder, as in a copied container.
  const fs::path loose = home_ / "loose";
  Source source = db_source(make_store(loose));
  source.media_root = loose / "Message";
  fs::create_directories(*source.media_root);
  app_->add_source(source);
  app_->open(0, "", "whatsapp");
  const std::set<fs::path> before{fs::directory_iterator(loose), fs::directory_iterator()};
  EXPECT_THROW(app_->run_export(std::nullopt, {}, (loose / "out").string()), UserError);
  EXPECT_EQ((std::set<fs::path>{fs::directory_iterator(loose), fs::directory_iterator()}), before);
  // The refusal leaves the source open, so an export elsewhere works without opening it again.
  EXPECT_EQ(app_->run_export(std::nullopt, {}, (home_ / "out").string())["chats"], 1);
}

// Waits until the job has ended its task (10 seconds at most) and returns its snapshot.
Json finished(Job& job) {
  for (int i = 0; i < 1000 && job.running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(job.running());
  return job.snapshot();
}

// A failed task leaves both a text and a key in the snapshot, and a successful one leaves its last
// note. Each task must have ended before the next starts, which is why every start is followed by
// a call to finished.
TEST_F(AppTest, TheJobsReportsAndErrorsCarryKeysForThePage) {
  testing::write_encrypted_backup(home_ / "locked", {.password = "right"},
                         {{.domain = std::string(app_domain("whatsapp")),
                           .relative_path = "ChatStorage.sqlite",
                           .contents = *read_file(make_store(home_ / "inner"))}});
  app_->add_source(*describe_backup(home_ / "locked"));
  // The tasks hold this bare pointer, so the fixture must outlive them.
  WindowApp* app = app_.get();
  ASSERT_TRUE(app_->job().start([app] { return app->open(0, "wrong", "whatsapp"); }));
  Json failed = finished(app_->job());
  EXPECT_EQ(failed["error"], "Wrong backup password.");
  EXPECT_EQ(failed["error_note"], (Json{{"key", "wrong_password"}}));

  ASSERT_TRUE(app_->job().start([app] { return app->open(0, "right", "whatsapp"); }));
  EXPECT_EQ(finished(app_->job())["note"], (Json{{"key", "reading_chats"}}));
  const std::string out = (home_ / "out").string();
  ASSERT_TRUE(app_->job().start(
      [app, out] { return app->run_export(std::nullopt, {.include_media = false}, out); }));
  const Json done = finished(app_->job());
  // Comparing the dumped text checks the order of the keys as well as their values.
  EXPECT_EQ(done["note"].dump(),
            R"({"key":"export_done","chats":1,"messages":1,"media":0,"missing":0})");
  // The message follows the counts: 1 gives "chat" and "message", 0 gives the plural "media
  // files".
  EXPECT_EQ(done["message"], "Done: 1 chat, 1 message, 0 media files.");
}

// The window's language and time zone reach the pages as the command line's --lang and
// --timezone do.
TEST_F(AppTest, TheExportTakesTheWindowsLanguageAndTimeZone) {
  app_->add_source(db_source(make_store(home_ / "loose")));
  app_->open(0, "", "whatsapp");
  struct Case {
    Lang lang;
    std::string zone;
    std::string html_start;
    std::string zone_shown;
  } cases[] = {
      {Lang::ar, "Asia/Dubai", "<!doctype html><html lang='ar' dir='rtl'>", "<bdi>Asia/Dubai</bdi>"},
      {Lang::en, "America/New_York", "<!doctype html><html lang='en' dir='ltr'>",
       "<bdi>America/New_York</bdi>"},
  };
  int run = 0;
  for (const Case& c : cases) {
    // Each case writes to a folder of its own, out1 and then out2, so no page is left over from
    // the run before.
    const fs::path out = home_ / ("out" + std::to_string(++run));
    Json result = app_->run_export(
        std::nullopt, {.include_media = false, .lang = c.lang, .timezone = c.zone}, out.string());
    // The export reports the folder it wrote; the chat's folder in it bears the partner name that
    // make_store gave, "Sam".
    const std::string page = *read_file(fs::path(result["path"].get<std::string>()) / "chats" /
                                        "Sam" / "index.html");
    // rfind from position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(page.rfind(c.html_start, 0), 0u) << page.substr(0, 80);
    EXPECT_NE(page.find(c.zone_shown), std::string::npos) << c.zone;
  }
  try {
    // An unknown zone ends the export with a UserError instead of falling back to another zone.
    app_->run_export(std::nullopt, {.timezone = "Mars/Olympus"}, (home_ / "out-mars").string());
    ADD_FAILURE() << "an unknown zone was accepted";
  } catch (const UserError& e) {
    EXPECT_EQ(e.phrase().key, "unknown_zone");
  }
}

// As on the command line, a target that cannot work is refused before anything is written.
TEST_F(AppTest, TheExportChecksItsTargetFirst) {
  app_->add_source(db_source(make_store(home_ / "loose")));
  app_->open(0, "", "whatsapp");
  testing::write_text(home_ / "a-file", "not a folder");
  try {
    app_->run_export(std::nullopt, {}, (home_ / "a-file" / "out").string());
    ADD_FAILURE() << "exported under a file";
  } catch (const UserError& e) {
    EXPECT_EQ(e.phrase().key, "target_not_folder");
    // The value reported is the file that stands in the way, "a-file", not the "out" folder asked
    // for below it.
    EXPECT_EQ(e.phrase().values[1].second, PhraseValue((home_ / "a-file").string()));
  }
  EXPECT_EQ(*read_file(home_ / "a-file"), "not a folder");
}

// After close the path is empty as well as the folder gone, and a second close must do nothing
// rather than throw.
TEST_F(AppTest, CloseDeletesTheWorkingFolderOnce) {
  const fs::path work = app_->work_path();
  ASSERT_TRUE(is_folder(work));
  EXPECT_EQ(work.filename().string().rfind("talvex-", 0), 0u);
  app_->close();
  EXPECT_FALSE(fs::exists(work));
  EXPECT_TRUE(app_->work_path().empty());
  app_->close();
}

// With no device set, the label stands in for it. The date is cut to the minute, not rounded:
// 07:05:59 shows as 07:05. The text is compared whole because the order of the keys counts.
TEST(SourceJson, ShowsTheSourceWithItsKeysInOrder) {
  Source s;
  s.kind = SourceKind::backup;
  s.path = "/Users/sam/Desktop/WhatsApp iPhone capture/00008101";
  s.label = "iPhone capture (WhatsApp only): Phone";
  s.encrypted = true;
  s.backup_date = DateTime{2024, 3, 9, 7, 5, 59, 999999};
  s.app = "business";
  s.apps = std::vector<std::string>{"whatsapp", "business"};
  EXPECT_EQ(source_json(s).dump(),
            R"({"kind":"backup","label":"iPhone capture (WhatsApp only): Phone",)"
            R"("device":"iPhone capture (WhatsApp only): Phone","encrypted":true,)"
            R"("date":"2024-03-09 07:05","product":"","is_capture":true,)"
            R"("path":"/Users/sam/Desktop/WhatsApp iPhone capture/00008101","app":"business",)"
            R"("apps":["whatsapp","business"]})");
  // A device name of its own now replaces the label, and a path outside the capture folder turns
  // is_capture off, though the label still speaks of a capture.
  s.device = "Sam's iPhone";
  s.path = "/backups/x";
  EXPECT_EQ(source_json(s)["device"], "Sam's iPhone");
  EXPECT_EQ(source_json(s)["is_capture"], false);
}

}  // namespace
}  // namespace talvex
