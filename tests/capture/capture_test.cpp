// The capture's own logic, on a scripted phone.
#include "capture/capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "capture/device_link.h"
#include "sources/apps.h"
#include "support/backup_builder.h"
#include "support/fake_device_client.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using testing::FakeDeviceClient;
using testing::TempDir;

constexpr const char* WA_DOMAIN = "AppDomainGroup-group.net.whatsapp.WhatsApp.shared";
// Written out instead of computed with BackupBuilder::file_id, so this one value is checked
// independently of that helper. Its first two characters, 7c, name the folder in which the backup
// keeps the file.
constexpr const char* CHAT_DB_ID = "7c7fba66680ef796b916b067077cc246adacf01d";

// One call of the progress callback, copied so that a test can look at it after the capture has
// ended. An absent fraction means that no percentage was given.
struct Report {
  std::string text;
  std::optional<double> fraction;
  Phrase said;  // the text with its key and values, for the window
};

// Runs capture_from_iphone against a scripted phone and a temporary folder. A test first queues
// offers, progress and failures on phone_, then calls capture() or failure(), which plays them,
// and last inspects the backup folder, the log and reports_. The fixture is new for each test, but
// within one test the script and the reports carry over from one capture to the next.
class Capture : public ::testing::Test {
 protected:
  // The callback holds a pointer to the fixture and appends to its reports_, so it may only be
  // used while the fixture lives.
  Progress recorder() {
    return [this](const Phrase& text, std::optional<double> fraction) {
      reports_.push_back({text.text, fraction, text});
    };
  }

  Source capture(const Platform& platform = {}, const CancelCheck& cancelled = {}) {
    return capture_from_iphone(dest_, phone_, platform, recorder(), cancelled);
  }

  // The UserError message of a capture that must fail.
  std::string failure(const Platform& platform = {}, const CancelCheck& cancelled = {}) {
    // Only a UserError counts: another exception leaves this function and fails the test through
    // the framework. If nothing is thrown, the failure is recorded without stopping the test, and
    // the empty text lets the caller's comparison fail as well.
    try {
      capture(platform, cancelled);
    } catch (const UserError& e) {
      return e.what();
    }
    ADD_FAILURE() << "the capture did not fail with a UserError";
    return "";
  }

  // The bookkeeping of a plain backup, as the phone sends it first.
  void offer_bookkeeping() {
    // The files are built in a folder of their own and only their contents are offered, with an
    // empty phone-side name. The capture writes them to the backup yet counts them as skipped,
    // which is why the expected "skipped" numbers after this helper include 2 for them.
    testing::BackupBuilder b(dir_ / "phone");
    // 1714555800 seconds after the start of 1970 is 09:30 UTC on 2024-05-01, the time that the
    // expected source label shows.
    b.write_manifest_plist({false, 1714555800.0, "Sara's iPhone", "iPhone14,2"});
    b.create_manifest_db();
    phone_.offer("", phone_.udid + "/Manifest.db", testing::read_text(b.manifest_db()))
        .offer("", phone_.udid + "/Manifest.plist",
               testing::read_text(dir_ / "phone/Manifest.plist"));
  }

  fs::path backup_folder() const { return dest_ / phone_.udid; }
  fs::path log_file() const { return backup_folder() / "talvex-capture-log.txt"; }

  // Must stay ahead of dest_, which is built from it: members are initialised in the order of
  // their declaration.
  TempDir dir_;
  fs::path dest_ = dir_ / "out" / "WhatsApp iPhone capture";
  FakeDeviceClient phone_;
  std::vector<Report> reports_;
};

TEST(KnownFileIds, AreBothAppsDatabasesWithTheirCompanions) {
  std::set<std::string> ids = wa_known_file_ids();
  // Two apps with three databases each, and three suffixes for each database (none, -wal, -shm),
  // make 2 × 3 × 3 = 18. With the size fixed, finding the 18 IDs in the loops below also shows
  // that the set holds nothing else.
  EXPECT_EQ(ids.size(), 18u);
  EXPECT_EQ(ids.count(CHAT_DB_ID), 1u);
  for (const App& app : APPS) {
    for (const char* name : {"ChatStorage.sqlite", "ContactsV2.sqlite", "CallHistory.sqlite"}) {
      for (const char* suffix : {"", "-wal", "-shm"}) {
        std::string path = std::string(name) + suffix;
        EXPECT_EQ(ids.count(testing::BackupBuilder::file_id(std::string(app.domain), path)), 1u)
            << app.key << " " << path;
      }
    }
  }
}

TEST(WhatsAppFilter, KeepsByDeviceNameKnownIdOrDatabaseName) {
  const std::set<std::string> ids = wa_known_file_ids();
  // An ID outside the known set: in the rows that use it, the phone-side name alone decides the
  // answer.
  const std::string other_id = testing::BackupBuilder::file_id("HomeDomain", "Library/x");
  // Each row holds the phone-side name, the name in the backup and the expected answer. The
  // rejected rows stay close to accepted ones, differing in letter case, one added character or
  // another suffix, so a looser match would fail here.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      // The phone-side name names the app's group.
      {"/var/mobile/Containers/Shared/AppGroup/group.net.whatsapp.WhatsApp.shared/x.jpg",
       "U/" + other_id.substr(0, 2) + "/" + other_id, true},
      {"net.whatsapp", "U/aa/" + other_id, true},
      {"/var/mobile/net.WhatsApp/x", "U/aa/" + other_id, false},  // case-sensitive
      // A known ID after a folder part, even without a phone-side name.
      {"", std::string("U/7c/") + CHAT_DB_ID, true},
      {"", CHAT_DB_ID, true},
      {"", std::string("U\\7c\\") + CHAT_DB_ID, true},
      {"", std::string("U/7c/") + CHAT_DB_ID + "x", false},
      // The database names at the end of the phone-side name.
      {"/var/mobile/Containers/Shared/AppGroup/1234/ChatStorage.sqlite", "U/aa/" + other_id, true},
      {"/x/ContactsV2.sqlite-shm", "U/aa/" + other_id, true},
      {"/x/ChatStorage.sqlite-wal", "U/aa/" + other_id, true},
      {"/x/CallHistory.sqlite", "U/aa/" + other_id, true},
      {"", "U/aa/" + testing::BackupBuilder::file_id(std::string(APPS[0].domain),
                                                     "CallHistory.sqlite-wal"),
       true},
      {"/x/ChatStorage.sqlite-journal", "U/aa/" + other_id, false},
      {"/x/ChatStorage.sqlite.bak", "U/aa/" + other_id, false},
      {"/x/chatstorage.sqlite", "U/aa/" + other_id, false},
      {"/var/mobile/Media/DCIM/100APPLE/IMG_0001.HEIC", "U/aa/" + other_id, false},
      {"", "", false},
  };
  for (const auto& [device, backup, wanted] : cases) {
    EXPECT_EQ(is_whatsapp_file(device, backup, ids), wanted) << device << " | " << backup;
  }
}

TEST(ProgressText, RoundsHalvesToEvenAndDropsANonNumber) {
  // 12.5 and 13.5 are exact in binary and so true halves: the first goes down to 12, the second up
  // to 14. 150 shows that the text is not clamped, and -0.2 that no minus sign is left in front of
  // the rounded zero.
  const std::vector<std::pair<double, std::string>> cases = {
      {12.5, "12%"}, {13.5, "14%"}, {150, "150%"}, {0.4, "0%"}, {99.6, "100%"}, {-0.2, "0%"}};
  for (const auto& [percent, shown] : cases) {
    EXPECT_EQ(capture_progress_text(percent, 3, 9),
              "Reading the iPhone … " + shown +
                  "  (kept 3 WhatsApp files, skipped 9 others). Keep the phone connected and "
                  "unlocked.")
        << percent;
  }
  // Without a number the two spaces that follow it go as well, so a single space stands between
  // the ellipsis and the bracket.
  EXPECT_EQ(capture_progress_text(std::nan(""), 0, 1),
            "Reading the iPhone … (kept 0 WhatsApp files, skipped 1 others). Keep the phone "
            "connected and unlocked.");
}

TEST(CaptureLog, UsesThePlatformsLineBreaksWithNoneAtTheEnd) {
  Platform windows;
  windows.system = System::windows;
  EXPECT_EQ(capture_log_text(1, 2, {"a  ->  b", "c  ->  d"}, windows),
            "kept=1 skipped=2\r\na  ->  b\r\nc  ->  d");
  // A default Platform is not Windows, so the same input gets plain line feeds.
  EXPECT_EQ(capture_log_text(1, 2, {"a  ->  b", "c  ->  d"}, Platform{}),
            "kept=1 skipped=2\na  ->  b\nc  ->  d");
  EXPECT_EQ(capture_log_text(0, 0, {}, Platform{}), "kept=0 skipped=0");
}

TEST(MissingComponent, SaysWhatIsMissingWhatToDoInsteadAndWhy) {
  // The message must begin with `start`, contain each text in `advice` and contain none in
  // `not_said`, which catches advice meant for another system.
  struct Case {
    System system;
    const char* start;
    std::vector<std::string> advice;
    std::vector<std::string> not_said;
  };
  const Case cases[] = {
      {System::other,
       "Capturing from an iPhone needs an extra component that is not installed: libimobiledevice.",
       {"apt install libimobiledevice-dev libusbmuxd-dev", "brew install libimobiledevice",
        "build Talvex again"},
       {"Windows"}},
      {System::mac,
       "Capturing from an iPhone needs an extra component that is not installed: libimobiledevice.",
       {"brew install libimobiledevice"},
       {"Windows"}},
      // Nothing to install or build there: the backup that Windows' own tools make is the way.
      {System::windows,
       "USB capture from an iPhone is not part of this Windows build of Talvex: it needs "
       "libimobiledevice",
       {"Make a backup of the iPhone with the Apple Devices app or iTunes and choose that backup "
        "instead"},
       {"apt install", "brew", "build Talvex again"}},
  };
  for (const Case& c : cases) {
    Platform platform;
    platform.system = c.system;
    const std::string text =
        missing_component_error(ComponentMissing("not in this build"), platform).what();
    SCOPED_TRACE(text);
    // A search with rfind from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(text.rfind(c.start, 0), 0u);
    for (const std::string& advice : c.advice) EXPECT_NE(text.find(advice), std::string::npos);
    for (const std::string& wrong : c.not_said) EXPECT_EQ(text.find(wrong), std::string::npos);
    // The technical cause comes last, after the advice, as the exception's type and its own text.
    EXPECT_TRUE(text.ends_with(" (ComponentMissing: not in this build)."));
  }
}

TEST_F(Capture, KeepsOnlyTheMessengersFilesAndReturnsTheBackupAsACapture) {
  offer_bookkeeping();
  const std::string photo = testing::BackupBuilder::file_id("CameraRollDomain", "Media/x.jpg");
  // The chat database arrives under a phone-side folder that does not name the messenger; its file
  // name and its known ID mark it as wanted. The photo has neither and must be dropped.
  phone_.progress(10)
      .offer("/var/mobile/Containers/Shared/AppGroup/9F/ChatStorage.sqlite",
             phone_.stored_name(CHAT_DB_ID), "chats")
      .offer("/var/mobile/Media/DCIM/x.jpg", phone_.stored_name(photo), "photo")
      .progress(100);
  Source source = capture();

  EXPECT_EQ(source.kind, SourceKind::backup);
  EXPECT_EQ(source.path, backup_folder());
  EXPECT_EQ(source.label,
            "iPhone capture (WhatsApp only): Sara's iPhone (iPhone14,2) — 2024-05-01 09:30 — not "
            "encrypted");
  EXPECT_EQ(testing::read_text(backup_folder() / "7c" / CHAT_DB_ID), "chats");
  // A skipped file leaves no trace in the backup: even the folder named by the first two
  // characters of its ID is not created.
  EXPECT_FALSE(fs::exists(backup_folder() / photo.substr(0, 2)));
  EXPECT_TRUE(fs::exists(backup_folder() / "Manifest.db"));
  // The 17 characters are the whole first line with its line feed. The 3 skipped files are the two
  // manifests and the photo.
  EXPECT_EQ(testing::read_text(log_file()).substr(0, 17), "kept=1 skipped=3\n");

  // The five are the search for the phone, the connection, the progress at 10 and at 100, and the
  // end. ASSERT stops the test here, since the indexes below would otherwise run past the vector's
  // end.
  ASSERT_GE(reports_.size(), 5u);
  EXPECT_EQ(reports_[0].text,
            "Looking for an iPhone on USB … unlock it and tap “Trust” if it asks.");
  EXPECT_EQ(reports_[0].fraction, std::nullopt);
  EXPECT_EQ(reports_[1].text,
            "Connected. Starting … if the iPhone asks for its passcode, enter it.");
  EXPECT_EQ(reports_[1].fraction, std::nullopt);
  EXPECT_EQ(reports_[2].fraction, 0.1);
  EXPECT_EQ(reports_.back().text,
            "Capture finished: 1 WhatsApp files kept, 3 other files skipped.");
  EXPECT_EQ(reports_.back().fraction, 1.0);
}

TEST_F(Capture, LogsTheFirst200OfferedFilesAndCountsThemAll) {
  offer_bookkeeping();
  for (int i = 0; i < 248; ++i) {
    std::string id = testing::BackupBuilder::file_id("HomeDomain", "f" + std::to_string(i));
    // True for 7, 57, 107, 157 and 207, so 5 files are kept and 243 are not; with the two
    // manifests, 245 are skipped. File 207 comes after the 200 logged offers, so the total of 5
    // shows that counting goes on when logging has stopped.
    bool wa = i % 50 == 7;
    phone_.offer(wa ? "/x/net.whatsapp/f" + std::to_string(i) : "/x/f" + std::to_string(i),
                 phone_.stored_name(id), "x");
  }
  capture();
  std::string log = testing::read_text(log_file());
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    std::size_t end = log.find('\n', start);
    // For the last line `end` is npos, and npos - start is still at least the length that is left,
    // so substr takes the rest. A line break at the end of the log would add an empty line here
    // and upset the count below.
    lines.push_back(log.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // One line with the counts and 200 lines with files.
  ASSERT_EQ(lines.size(), 201u);
  EXPECT_EQ(lines[0], "kept=5 skipped=245");
  EXPECT_EQ(lines[1], "  ->  " + phone_.udid + "/Manifest.db");
  std::string id = testing::BackupBuilder::file_id("HomeDomain", "f0");
  EXPECT_EQ(lines[3], "/x/f0  ->  " + phone_.stored_name(id));
  std::string last = testing::BackupBuilder::file_id("HomeDomain", "f197");
  EXPECT_EQ(lines[200], "/x/f197  ->  " + phone_.stored_name(last));
}

TEST_F(Capture, ReportsPercentagesClampedToAFraction) {
  offer_bookkeeping();
  phone_.offer("/x/ChatStorage.sqlite", phone_.stored_name(CHAT_DB_ID), "c")
      .progress(12.5)
      .progress(150)
      .progress(-3);
  capture();
  // Only the progress reports are wanted; those for the search, the connection and the end are
  // left out, so the indexes below follow the three scripted percentages.
  std::vector<Report> reading;
  for (const Report& r : reports_) {
    if (r.text.rfind("Reading the iPhone", 0) == 0) reading.push_back(r);
  }
  ASSERT_EQ(reading.size(), 3u);
  EXPECT_EQ(reading[0].text,
            "Reading the iPhone … 12%  (kept 1 WhatsApp files, skipped 2 others). Keep the phone "
            "connected and unlocked.");
  EXPECT_EQ(reading[0].fraction, 0.125);
  EXPECT_EQ(reading[0].said.key, "reading_iphone");
  EXPECT_EQ(reading[0].said.values,
            (PhraseValues{{"kept", std::int64_t{1}}, {"skipped", std::int64_t{2}}}));
  EXPECT_EQ(reports_.front().said.key, "looking_for_iphone");
  EXPECT_EQ(reports_.back().said.key, "capture_finished");
  // The text shows the phone's number as it came, while the fraction is held between 0 and 1: 150
  // gives 1.0 and -3 gives 0.0.
  EXPECT_NE(reading[1].text.find(" 150%  "), std::string::npos);
  EXPECT_EQ(reading[1].fraction, 1.0);
  EXPECT_EQ(reading[2].fraction, 0.0);
}

TEST_F(Capture, CancelEndsTheBackupAtTheNextProgressReportWithoutALog) {
  bool cancel = false;
  offer_bookkeeping();
  // The flag is still false at progress 5 and turns true right after it. ContactsV2.sqlite is
  // nevertheless taken, because the cancel is looked at only when progress is reported; progress 6
  // then ends the backup, and the last offer is not reached.
  phone_.offer("/x/ChatStorage.sqlite", phone_.stored_name(CHAT_DB_ID), "c")
      .progress(5)
      .then([&] { cancel = true; })
      .offer("/x/ContactsV2.sqlite", phone_.stored_name("ab"), "later")
      .progress(6)
      .offer("/x/ContactsV2.sqlite-wal", phone_.stored_name("cd"), "never");
  EXPECT_EQ(failure({}, [&] { return cancel; }), "Capture cancelled.");
  EXPECT_FALSE(fs::exists(log_file()));
  // What was written stays; nothing after the cancel was offered.
  EXPECT_TRUE(fs::exists(backup_folder() / "7c" / CHAT_DB_ID));
  // The file lies in a folder named by the first two characters of its ID, which here are the
  // whole ID. It was kept for its phone-side name, as "ab" is no known ID.
  EXPECT_TRUE(fs::exists(backup_folder() / "ab" / "ab"));
  EXPECT_FALSE(fs::exists(backup_folder() / "cd"));
}

TEST_F(Capture, PutsItsFreeSpaceAnswerInPlaceForOneBackupOnly) {
  // The phone asks for the free space during the backup and then fails, so the test covers putting
  // the client's own answer back on the error path.
  phone_.ask_free_space().fail(std::runtime_error("cable pulled"));
  failure();
  ASSERT_EQ(phone_.free_space_replies.size(), 1u);
  // The number is 2^42, written out here, while the checks further down use CAPTURE_FREE_SPACE; a
  // changed constant therefore fails in this place.
  EXPECT_EQ(phone_.free_space_replies[0].reported, 4398046511104u);
  EXPECT_EQ(phone_.free_space_replies[0].code, 0);
  EXPECT_EQ(phone_.free_space_replies[0].payload, 4398046511104u);
  EXPECT_EQ(phone_.ask_answer_in_place().payload, FakeDeviceClient::OWN_FREE_SPACE);

  // A second capture finds the client's own answer at its start and replaces it again.
  failure();
  // The script stays on the phone and plays again in the second capture, so there is now one entry
  // per capture. Had the first capture left its answer in place, index 1 would show it.
  ASSERT_EQ(phone_.free_space_at_connect.size(), 2u);
  EXPECT_EQ(phone_.free_space_at_connect[1], FakeDeviceClient::OWN_FREE_SPACE);
  EXPECT_EQ(phone_.free_space_replies[1].payload, CAPTURE_FREE_SPACE);
  EXPECT_EQ(phone_.ask_answer_in_place().payload, FakeDeviceClient::OWN_FREE_SPACE);

  // After a cancel too.
  FakeDeviceClient cancelled_phone;
  cancelled_phone.ask_free_space().progress(1);
  // The cancel check says yes from the start, yet the question before the first progress report is
  // still answered, which gives the reply checked below. The empty progress callback shows that a
  // capture runs without one.
  EXPECT_THROW(capture_from_iphone(dest_, cancelled_phone, Platform{}, {}, [] { return true; }),
               UserError);
  EXPECT_EQ(cancelled_phone.free_space_replies[0].payload, CAPTURE_FREE_SPACE);
  EXPECT_EQ(cancelled_phone.ask_answer_in_place().payload, FakeDeviceClient::OWN_FREE_SPACE);
}

TEST_F(Capture, WrapsOtherFailuresOfTheBackupWithTheirKind) {
  struct Case {
    std::function<void(FakeDeviceClient&)> script;
    std::string message;
  };
  // Standard exceptions appear with their std:: prefix, the program's own DeviceLinkError without
  // a namespace, each followed by its text.
  const std::vector<Case> cases = {
      {[](FakeDeviceClient& p) { p.fail(std::runtime_error("cable pulled")); },
       "The iPhone stopped the backup (std::runtime_error: cable pulled)."},
      {[](FakeDeviceClient& p) { p.fail(DeviceLinkError("the iPhone reported error 105")); },
       "The iPhone stopped the backup (DeviceLinkError: the iPhone reported error 105)."},
      {[](FakeDeviceClient& p) { p.fail(std::out_of_range("index")); },
       "The iPhone stopped the backup (std::out_of_range: index)."},
      // An error with its own wording for the user passes unchanged.
      {[](FakeDeviceClient& p) { p.fail(UserError("Already worded.")); }, "Already worded."},
  };
  for (const Case& c : cases) {
    // A new phone for each case, because a script keeps its steps and the failure of an earlier
    // case would play first.
    FakeDeviceClient phone;
    c.script(phone);
    try {
      capture_from_iphone(dest_, phone, Platform{});
      ADD_FAILURE() << "no failure for " << c.message;
    } catch (const UserError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // The UDID names the backup's folder under the destination, so one that contains a path would
  // lead out of it. The refusal is worded like any other stopped backup.
  phone_.udid = "../elsewhere";
  EXPECT_EQ(failure(),
            "The iPhone stopped the backup (std::runtime_error: the iPhone gave an "
            "unusable UDID \"../elsewhere\").");
}

TEST_F(Capture, ExplainsConnectionFailuresWithTheDriverHintOnWindowsOnly) {
  Platform windows;
  windows.system = System::windows;
  // The failure stays set for both calls below, so the two messages differ only by the platform.
  // The exception's own text, "none", is not shown: this type has a fixed wording.
  phone_.connect_failure = std::make_exception_ptr(NoDeviceError("none"));
  EXPECT_EQ(failure(),
            "Could not connect to an iPhone (no iPhone was found on USB). Is the iPhone connected "
            "by cable, unlocked, and trusted?");
  EXPECT_EQ(failure(windows),
            "Could not connect to an iPhone (no iPhone was found on USB). Is the iPhone connected "
            "by cable, unlocked, and trusted? On Windows, iTunes or the Apple Devices app must be "
            "installed (it provides the driver).");
  phone_.connect_failure = std::make_exception_ptr(std::runtime_error("pairing failed"));
  EXPECT_EQ(failure(),
            "Could not connect to an iPhone (std::runtime_error: pairing failed). Is the iPhone "
            "connected by cable, unlocked, and trusted?");
  // An exception without text is shown by its type alone, with no colon after it.
  phone_.connect_failure = std::make_exception_ptr(std::runtime_error(""));
  EXPECT_EQ(failure(),
            "Could not connect to an iPhone (std::runtime_error). Is the iPhone connected by "
            "cable, unlocked, and trusted?");
  // None of the four attempts got as far as a backup, and the last report is still the search for
  // the phone, not "Connected".
  EXPECT_EQ(phone_.backups, 0);
  EXPECT_EQ(reports_.back().text,
            "Looking for an iPhone on USB … unlock it and tap “Trust” if it asks.");
}

TEST_F(Capture, FailsWhenTheFinishedFolderIsNoBackup) {
  // No manifests are offered, so a file is kept but the folder cannot be read as a backup.
  phone_.offer("/x/ChatStorage.sqlite", phone_.stored_name(CHAT_DB_ID), "c");
  EXPECT_EQ(failure(), "The capture finished but " + backup_folder().string() +
                           " does not look like a backup.");
  // The log was written before the check.
  EXPECT_EQ(testing::read_text(log_file()).substr(0, 16), "kept=1 skipped=0");
}

TEST_F(Capture, FailsWhenNothingWasKeptAndPointsToTheLog) {
  offer_bookkeeping();
  // The manifests make the folder a readable backup, so what is left to fail on is that no file
  // was kept.
  phone_.offer("/var/mobile/Media/DCIM/x.jpg", phone_.stored_name("ab12"), "photo");
  EXPECT_EQ(failure(),
            "The capture finished but no WhatsApp files were found on the iPhone (is WhatsApp "
            "installed?). Details: " +
                log_file().string());
  // Here the whole log is compared: offers stand in the order they came, and the manifests have
  // nothing before the arrow because their phone-side name is empty.
  EXPECT_EQ(testing::read_text(log_file()),
            "kept=0 skipped=3\n  ->  " + phone_.udid + "/Manifest.db\n  ->  " + phone_.udid +
                "/Manifest.plist\n/var/mobile/Media/DCIM/x.jpg  ->  " + phone_.stored_name("ab12"));
}

TEST_F(Capture, WritesTheLogWithWindowsLineBreaksOnWindows) {
  Platform windows;
  windows.system = System::windows;
  offer_bookkeeping();
  phone_.offer("/x/ChatStorage.sqlite", phone_.stored_name(CHAT_DB_ID), "c");
  capture(windows);
  // The 18 characters are the 16 of the counts and both characters of the line break. The platform
  // is a parameter, so this is checked on whatever system runs the test.
  EXPECT_EQ(testing::read_text(log_file()).substr(0, 18), "kept=1 skipped=2\r\n");
}

TEST_F(Capture, CreatesTheDestinationWithItsParents) {
  // None of the three levels exists yet, so creating only the last one would fail.
  dest_ = dir_ / "a" / "b" / "c";
  // The capture ends at the connection, so the folders checked below were made without any file
  // having arrived.
  phone_.connect_failure = std::make_exception_ptr(NoDeviceError("none"));
  failure();
  EXPECT_TRUE(fs::is_directory(dest_));
}

}  // namespace
}  // namespace talvex
