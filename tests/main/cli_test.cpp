// The built program, run with a fake home folder and its own temporary-files folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "export/export.h"
#include "export/zone.h"
#include "platform/browsers.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "support/background_program.h"
#include "support/backup_builder.h"
#include "support/cli_fixture.h"
#include "support/csv_reader.h"
#include "support/export_tree.h"
#include "support/ios_schema_builder.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testing::TempDir;

class Cli : public testing::CliFixture {
 protected:
  // A loose database with chats Alice, Khalil (archived) and Bob, newest first.
  fs::path store(int extra_messages = 0) {
    fs::path db = dir_ / "store" / "ChatStorage.sqlite";
    fs::create_directories(db.parent_path());
    testing::IosStoreBuilder b(db);
    auto alice = b.add_chat({{"ZCONTACTJID", "15550001@s.whatsapp.net"}, {"ZPARTNERNAME", "Alice"},
                             {"ZLASTMESSAGEDATE", 7e8 + 30}});
    auto khalil = b.add_chat({{"ZCONTACTJID", "15550002@s.whatsapp.net"}, {"ZPARTNERNAME", "Khalil"},
                              {"ZLASTMESSAGEDATE", 7e8 + 20}, {"ZARCHIVED", std::int64_t{1}}});
    auto bob = b.add_chat({{"ZCONTACTJID", "15550003@s.whatsapp.net"}, {"ZPARTNERNAME", "Bob"},
                           {"ZLASTMESSAGEDATE", 7e8 + 10}});
    b.add_message({{"ZCHATSESSION", alice}, {"ZTEXT", "hi"}, {"ZMESSAGEDATE", 7e8}});
    b.add_message({{"ZCHATSESSION", khalil}, {"ZTEXT", "salam"}, {"ZMESSAGEDATE", 7e8}});
    for (int i = 0; i < 1 + extra_messages; ++i) {
      b.add_message({{"ZCHATSESSION", bob}, {"ZTEXT", "yo " + std::to_string(i)},
                     {"ZMESSAGEDATE", 7e8 + i}});
    }
    return db;
  }
};

TEST_F(Cli, HelpNamesTheDefaultOutputFolder) {
  fs::create_directories(home_ / "Desktop");
  RunResult r = talvex({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Android WhatsApp folder"), std::string::npos);
  EXPECT_NE(r.out.find("'talvex --serve'"), std::string::npos);
  EXPECT_NE(r.out.find("(default: " + (home_ / "Desktop").string() + ")"), std::string::npos);
  EXPECT_EQ(talvex({"-h", "--bogus-but-help-first"}).status, 2);
}

TEST_F(Cli, QuestionsAfterServeAreAnsweredInsteadOfStartingTheServer) {
  RunResult help = talvex({"--serve", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: talvex", 0), 0u) << help.out;
  RunResult version = talvex({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("talvex ", 0), 0u);
  EXPECT_EQ(version.out.find_first_of("0123456789"), 7u) << version.out;
  EXPECT_EQ(talvex({"--serve", "--version"}).out, version.out);
  EXPECT_EQ(talvex({"--serve", "ignored", "-h"}).out, help.out);
}

TEST_F(Cli, UsageErrorsGoToTheErrorStreamWithStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--app", "business"}, {"--source", "x", "--serve"}, {"--app", "signal", "--list"},
      {"--lis"},             {"--password"},          {"--source", "x", "--format", "docx"},
      {"--format", ","},
  };
  for (const auto& args : cases) {
    RunResult r = talvex(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("usage: talvex", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\ntalvex: error: "), std::string::npos) << r.err;
  }
  EXPECT_NE(talvex({"--no-media"}).err.find(
                "talvex: error: --source or --capture is required (or run without arguments for "
                "the window)\n"),
            std::string::npos);
}

TEST_F(Cli, ListingWinsOverEveryOtherActionAndSaysWhenNothingIsFound) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--list"}, {"--list", "--source", "nowhere"}, {"--list", "--capture", "--list-chats"}}) {
    RunResult r = talvex(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Nothing found. Make an iPhone backup first (Finder / Apple Devices app), or pass "
              "--source <folder>.\n");
  }
}

TEST_F(Cli, ListsCapturesUnderTheDefaultOutputFolder) {
  fs::path capture = home_ / "Desktop" / "WhatsApp iPhone capture" / "00008030-0001";
  testing::BackupBuilder b(capture);
  b.write_info_plist({"Sara's iPhone", "iPhone 13", 1714555800.0});  // 2024-05-01 09:30 UTC
  b.add_file("AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "ChatStorage.sqlite", "x");
  RunResult r = talvex({"--list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "- iPhone capture (WhatsApp only): Sara's iPhone (iPhone 13) — 2024-05-01 09:30 — not "
            "encrypted\n    " + capture.string() + "\n");
}

TEST_F(Cli, RefusedSourcesPrintTheirMessageAloneWithStatusTwo) {
  fs::create_directories(dir_ / "empty");
  testing::write_text(dir_ / "notes.txt", "x");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"missing", "Not found: missing\n"},
      {"notes.txt", "notes.txt is not a file Talvex reads: give a chat database (ChatStorage.sqlite, "
                    "msgstore.db or msgstore.db.crypt12/14/15) or a backup folder.\n"},
      {"MAC", "WhatsApp for Mac data was not found on this computer.\n"},
      {"empty", "empty is neither an iPhone backup folder (Manifest.db), a folder holding "
                "ChatStorage.sqlite, nor an Android WhatsApp folder (Databases/ with msgstore.db).\n"},
  };
  for (const auto& [source, message] : cases) {
    RunResult r = talvex({"--source", source});
    EXPECT_EQ(r.status, 2) << source;
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(talvex({"--source=mac", "--app=business"}).err,
            "WhatsApp Business for Mac data was not found on this computer.\n");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Cli, ListsChatsInColumnsWithArchivedOnesMarked) {
  fs::path db = store();
  RunResult r = talvex({"--source", db.string(), "--list-chats", "--chat", "zzz", "--no-archived"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Copying database from " + db.string() + " …\n");
  EXPECT_EQ(r.out,
            "     1  chat            1  Alice\n"
            "     2  chat            1  Khalil  [archived]\n"
            "     3  chat            1  Bob\n");
  EXPECT_TRUE(leftovers().empty());
}

// The command line's --jobs reaches the export: the files and what it says are the same
// whatever the number, and so are they with the computer's default.
TEST_F(Cli, WritesTheSameExportWithAnyNumberOfJobs) {
  fs::path db = store(COUNTS_EVERY + 7);
  std::map<std::string, std::map<std::string, std::string>> exports;
  std::set<std::string> errs;
  for (const std::vector<std::string>& jobs :
       std::vector<std::vector<std::string>>{{"--jobs", "1"}, {"--jobs=3"}, {}}) {
    const std::string out = "out" + std::to_string(exports.size());
    std::vector<std::string> args = {"--source", db.string(), "--quiet", "--out", out};
    args.insert(args.end(), jobs.begin(), jobs.end());
    RunResult r = talvex(args);
    ASSERT_EQ(r.status, 0) << r.err;
    errs.insert(r.err);
    exports[out] = testing::export_tree(only_export(dir_ / out));
  }
  ASSERT_EQ(exports.size(), 3u);
  EXPECT_GE(exports["out0"].size(), 8u);
  EXPECT_EQ(exports["out0"], exports["out1"]);
  EXPECT_EQ(exports["out0"], exports["out2"]);
  EXPECT_EQ(errs.size(), 1u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Cli, ExportsTheChatsThatMatchAndPrintsTheFolder) {
  fs::path db = store();
  RunResult r = talvex({"--source", db.string(), "--chat", "ALI", "--out", "out", "--format",
                        " CSV "});
  EXPECT_EQ(r.status, 0) << r.err;
  fs::path root = only_export(dir_ / "out");
  // Progress and the summary on the error stream; the folder alone on the output.
  EXPECT_EQ(r.out, "Export folder: " + root.string() + "\n");
  EXPECT_NE(r.err.find("\nExporting 2 chats …\nDone: 2 chats, 2 messages, 0 media files; 0 B of "
                       "media in "),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::exists(root / "chats/Alice/messages.csv"));
  EXPECT_FALSE(fs::exists(root / "chats/Alice/index.html"));
  EXPECT_FALSE(fs::exists(root / "chats/Bob"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Cli, WritesJsonFilesForTheJsonFormat) {
  fs::path db = store();
  RunResult r = talvex({"--source", db.string(), "--chat", "ALI", "--out", "out", "--format", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  fs::path root = only_export(dir_ / "out");
  EXPECT_TRUE(fs::exists(root / "export.json"));
  EXPECT_TRUE(fs::exists(root / "chats/Alice/messages.json"));
  EXPECT_FALSE(fs::exists(root / "chats/Alice/messages.csv"));
  EXPECT_FALSE(fs::exists(root / "index.html"));
  EXPECT_NE(testing::read_text(root / "chats/Alice/messages.json").find("\"format\":\"talvex-export\""),
            std::string::npos);
}

TEST_F(Cli, RefusesAnUnknownZoneWithStatusTwoAndWritesNothing) {
  fs::path db = store();
  RunResult r = talvex({"--source", db.string(), "--timezone", "Nowhere/Land", "--out", "out"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Unknown time zone \"Nowhere/Land\""), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "out") && !fs::is_empty(dir_ / "out"));
}

// The index's date of a chat's last message is read in the export's zone, as its messages are,
// whatever zone the computer is in: 2024-03-15 22:30 UTC is already the 16th in Dubai.
TEST_F(Cli, TheIndexDatesTheLastMessageInTheExportsZone) {
  const double late_on_the_15th = 732234600;  // 2024-03-15 22:30 UTC, in seconds since 2001
  fs::path db = dir_ / "store" / "ChatStorage.sqlite";
  {
    testing::IosStoreBuilder b(db);
    auto sam = b.add_chat({{"ZCONTACTJID", "15550001@s.whatsapp.net"}, {"ZPARTNERNAME", "Sam"},
                           {"ZLASTMESSAGEDATE", late_on_the_15th}});
    b.add_message({{"ZCHATSESSION", sam}, {"ZTEXT", "late"}, {"ZMESSAGEDATE", late_on_the_15th}});
    b.finish();
  }
  struct Case {
    std::string computer, zone, day;
  } cases[] = {
      {"UTC", "Asia/Dubai", "2024-03-16"},
      {"<-10>10", "Asia/Dubai", "2024-03-16"},
      {"UTC", "America/New_York", "2024-03-15"},
      {"<+12>-12", "America/New_York", "2024-03-15"},
  };
  int run = 0;
  for (const Case& c : cases) {
    testing::RunOptions options = run_options();
    options.env["TZ"] = c.computer;
    const std::string out = "out" + std::to_string(++run);
    RunResult r = testing::run_talvex(
        {"--source", db.string(), "--timezone", c.zone, "--format", "html", "--out", out}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string index = testing::read_text(only_export(dir_ / out) / "index.html");
    EXPECT_NE(index.find("<bdi dir='ltr'>" + c.day + "</bdi>"), std::string::npos)
        << c.computer << " " << c.zone << "\n" << index;
  }
}

// Unix times: mid-January, New York's spring change, Berlin's, mid-July, Berlin's autumn change,
// New York's.
constexpr std::int64_t ZONE_TEST_TIMES[] = {1705320000, 1710053999, 1710054000, 1711846799,
                                            1711846800, 1721044800, 1729990799, 1729990800,
                                            1730613599, 1730613600};

// A zone and how each of ZONE_TEST_TIMES reads in it.
struct ZoneReadings {
  std::string id;
  std::vector<std::string> readings;  // "<local time> <offset>", as the CSV files have them
  std::string offsets;                // as the pages' zone line lists them
};

const std::vector<ZoneReadings>& zone_readings() {
  static const std::vector<ZoneReadings> zones = {
      {"Europe/Berlin",
       {"2024-01-15 13:00:00 UTC+01:00", "2024-03-10 07:59:59 UTC+01:00",
        "2024-03-10 08:00:00 UTC+01:00", "2024-03-31 01:59:59 UTC+01:00",
        "2024-03-31 03:00:00 UTC+02:00", "2024-07-15 14:00:00 UTC+02:00",
        "2024-10-27 02:59:59 UTC+02:00", "2024-10-27 02:00:00 UTC+01:00",
        "2024-11-03 06:59:59 UTC+01:00", "2024-11-03 07:00:00 UTC+01:00"},
       "<bdi>UTC+01:00</bdi> / <bdi>UTC+02:00</bdi>"},
      {"America/New_York",
       {"2024-01-15 07:00:00 UTC-05:00", "2024-03-10 01:59:59 UTC-05:00",
        "2024-03-10 03:00:00 UTC-04:00", "2024-03-30 20:59:59 UTC-04:00",
        "2024-03-30 21:00:00 UTC-04:00", "2024-07-15 08:00:00 UTC-04:00",
        "2024-10-26 20:59:59 UTC-04:00", "2024-10-26 21:00:00 UTC-04:00",
        "2024-11-03 01:59:59 UTC-04:00", "2024-11-03 01:00:00 UTC-05:00"},
       "<bdi>UTC-05:00</bdi> / <bdi>UTC-04:00</bdi>"},
      // One offset all year.
      {"Asia/Dubai",
       {"2024-01-15 16:00:00 UTC+04:00", "2024-03-10 10:59:59 UTC+04:00",
        "2024-03-10 11:00:00 UTC+04:00", "2024-03-31 04:59:59 UTC+04:00",
        "2024-03-31 05:00:00 UTC+04:00", "2024-07-15 16:00:00 UTC+04:00",
        "2024-10-27 04:59:59 UTC+04:00", "2024-10-27 05:00:00 UTC+04:00",
        "2024-11-03 09:59:59 UTC+04:00", "2024-11-03 10:00:00 UTC+04:00"},
       "<bdi>UTC+04:00</bdi>"},
  };
  return zones;
}

class ZoneCli : public Cli {
 protected:
  // A chat with one message at each of ZONE_TEST_TIMES.
  ZoneCli() {
    testing::IosStoreBuilder b(db_);
    auto sam = b.add_chat({{"ZCONTACTJID", "15550001@s.whatsapp.net"}, {"ZPARTNERNAME", "Sam"},
                           {"ZLASTMESSAGEDATE", 7.6e8}});
    for (std::int64_t t : ZONE_TEST_TIMES) {
      b.add_message({{"ZCHATSESSION", sam}, {"ZTEXT", "at " + std::to_string(t)},
                     {"ZMESSAGEDATE", static_cast<double>(t - APPLE_EPOCH_UNIX_SECONDS)}});
    }
    b.finish();
  }

  // Exports the chat with `options` and `more` arguments; checks its messages' readings against
  // `zone`'s and the pages' zone line (naming `named`, or any zone when it is empty); gives the
  // export's folder.
  fs::path export_in(const ZoneReadings& zone, const std::string& named,
                     const testing::RunOptions& options, const std::vector<std::string>& more) {
    std::vector<std::string> args = {"--source", db_.string(), "--no-media", "--out",
                                     "out" + std::to_string(++runs_)};
    args.insert(args.end(), more.begin(), more.end());
    RunResult r = testing::run_talvex(args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    const fs::path root = only_export(dir_ / args[4]);
    const auto rows = testing::parse_csv(testing::read_text(root / "chats/Sam/messages.csv"));
    EXPECT_EQ(rows.size(), std::size(ZONE_TEST_TIMES) + 1);
    for (std::size_t i = 0; i < std::size(ZONE_TEST_TIMES) && i + 1 < rows.size(); ++i) {
      EXPECT_EQ(rows[i + 1][3] + " " + rows[i + 1][18], zone.readings[i]) << ZONE_TEST_TIMES[i];
    }
    const std::string page = testing::read_text(root / "chats/Sam/index.html");
    const std::string line = "</bdi>, " + zone.offsets + ".</p>";
    EXPECT_NE(page.find(named.empty() ? line : "<bdi>" + named + line), std::string::npos) << page;
    return root;
  }

  fs::path db_ = dir_ / "store" / "ChatStorage.sqlite";
  int runs_ = 0;
};

// Each message shows the chosen zone's reading and offset on both sides of the zone's spring and
// autumn changes, and the pages name the zone and the offsets they show, whatever the computer's
// zone.
TEST_F(ZoneCli, TimesFollowTheChosenZoneAcrossItsChanges) {
  for (const ZoneReadings& zone : zone_readings()) {
    SCOPED_TRACE(zone.id);
    export_in(zone, zone.id, run_options(), {"--timezone", zone.id});
  }
}

// Without --timezone the computer's zone does the same, and it names the export's folder, which
// is named when the run starts.
TEST_F(ZoneCli, TimesFollowTheComputersZoneAcrossItsChanges) {
  struct Setting {
    std::string zone;
    std::optional<std::string> tz;  // the run's TZ; absent: none
  };
  std::vector<Setting> settings;
  if (const char* fixed = std::getenv("TALVEX_COMPUTER_ZONE")) {
    // Windows keeps its zone in its own setting, which a test cannot change for the programs it
    // starts (the Windows build's run of this test is started in Berlin's zone, which it names
    // here). TZ changes nothing there: none, the zone's name (as some shells set it) or another.
    settings = {{fixed, std::nullopt}, {fixed, std::string(fixed)}, {fixed, "UTC"}};
  } else if (is_win(current_platform())) {
    GTEST_SKIP() << "Windows' own zone setting cannot be set from here: the Windows build runs "
                    "this test in a run started in Berlin's zone";
  } else {
    for (const ZoneReadings& zone : zone_readings()) settings.push_back({zone.id, zone.id});
  }
  for (const Setting& setting : settings) {
    SCOPED_TRACE(setting.zone + " with TZ " + setting.tz.value_or("unset"));
    const auto zone = std::find_if(zone_readings().begin(), zone_readings().end(),
                                   [&](const ZoneReadings& z) { return z.id == setting.zone; });
    ASSERT_NE(zone, zone_readings().end());
    testing::RunOptions options = run_options();
    options.env.erase("TZ");
    if (setting.tz) options.env["TZ"] = *setting.tz;
    const auto before = static_cast<double>(std::time(nullptr));
    // The computer names its zone its own way (Windows' setting may read as another id of the
    // same rules, such as Europe/Budapest): its offsets are what must be right.
    const fs::path root = export_in(*zone, "", options, {});
    const auto after = static_cast<double>(std::time(nullptr));
    std::set<std::string> names;
    for (double at : {before, after}) {
      int offset = 0;
      names.insert(export_name(*TimeZone::named(setting.zone).local_at(at, offset)));
    }
    EXPECT_TRUE(names.count(root.filename().string())) << root.filename().string();
  }
}

// A loose database whose media folder holds a link to a file outside it and a linked folder:
// both are missing files, and nothing of what they point at reaches the export.
TEST_F(Cli, CountsMediaReachedThroughLinksAsMissingAndCopiesNothingOfThem) {
  fs::path db = dir_ / "store" / "ChatStorage.sqlite";
  fs::path media = db.parent_path() / "Message" / "Media";
  testing::write_text(media / "real.jpg", "photo");
  testing::write_text(dir_ / "outside" / "passwd", "root:x:0:0");
  if (!testing::make_symlink(dir_ / "outside" / "passwd", media / "link.jpg") ||
      !testing::make_symlink(dir_ / "outside", media / "Linked"))
    GTEST_SKIP() << "this system does not let us make links";
  {
    testing::IosStoreBuilder b(db);
    auto sara = b.add_chat({{"ZCONTACTJID", "15550004@s.whatsapp.net"}, {"ZPARTNERNAME", "Sara"},
                            {"ZLASTMESSAGEDATE", 7e8 + 3}});
    int n = 0;
    for (const char* path : {"Media/real.jpg", "Media/link.jpg", "Media/Linked/passwd"}) {
      b.add_message({{"ZCHATSESSION", sara}, {"ZMESSAGETYPE", std::int64_t{1}},
                     {"ZMESSAGEDATE", 7e8 + n++},
                     {"ZMEDIAITEM", b.add_media({{"ZMEDIALOCALPATH", std::string(path)}})}});
    }
  }
  RunResult r = talvex({"--source", db.string(), "--out", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Done: 1 chat, 3 messages, 1 media file, 2 media files not in the "
                       "backup"),
            std::string::npos)
      << r.err;
  fs::path root = only_export(dir_ / "out");
  std::vector<std::string> copied;
  for (const auto& entry : fs::directory_iterator(root / "chats/Sara/media"))
    copied.push_back(entry.path().filename().string());
  EXPECT_EQ(copied, std::vector<std::string>{"real.jpg"});
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(testing::read_text(entry.path()).find("root:x"), std::string::npos) << entry.path();
  }
}

TEST_F(Cli, PdfWithoutABrowserIsRefusedBeforeTheSourceIsOpened) {
  fs::path db = store();
  fs::create_directories(dir_ / "no-browsers");
  testing::RunOptions options = run_options();
  options.env["PATH"] = (dir_ / "no-browsers").string();
  RunResult r = testing::run_talvex({"--source", db.string(), "--format", "pdf", "--out", "out"},
                                    options);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Error: --format pdf needs Chromium or Google Chrome; none was found.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Cli, PdfPrintsEachChatBesideItsPagesThroughTheInstalledBrowser) {
  Platform here = current_platform();
  if (!installed_chromium(here)) GTEST_SKIP() << "no Chromium-family browser on this computer";
  fs::path db = store();
  RunResult r = talvex({"--source", db.string(), "--format", "pdf", "--chat", "Alice", "--out", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path alice = only_export(dir_ / "out") / "chats" / "Alice";
  EXPECT_EQ(testing::read_text(alice / "Alice.pdf").rfind("%PDF-", 0), 0u);
  EXPECT_TRUE(is_file(alice / "index.html"));  // the page it was printed from stays
  EXPECT_FALSE(fs::exists(only_export(dir_ / "out") / "all_messages.csv"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Cli, AnUnknownFormatIsRefusedBeforeAnythingIsWritten) {
  fs::path db = store();
  RunResult r = talvex({"--source", db.string(), "--format=html,docx", "--out=out"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("talvex: error: argument --format: invalid choice: 'docx'"),
            std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Cli, ADatabaseWithoutChatsSaysSoAndExportsNothing) {
  fs::path db = dir_ / "empty" / "ChatStorage.sqlite";
  fs::create_directories(db.parent_path());
  testing::IosStoreBuilder{db}.finish();
  RunResult list = talvex({"--source", db.string(), "--list-chats"});
  EXPECT_EQ(list.status, 0);
  EXPECT_TRUE(list.err.ends_with("…\nThis database holds no chats.\n")) << list.err;
  RunResult r = talvex({"--source", db.string(), "--out", "out"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.ends_with("…\nError: This database holds no chats.\n")) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Cli, NoMatchingChatIsAnErrorOfItsOwn) {
  RunResult r = talvex({"--source", store().string(), "--chat", "nobody", "--out", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with("…\nNo chat matched --chat.\n")) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  EXPECT_TRUE(leftovers().empty());
}

// A target that cannot work is refused before the source is opened: no copying, no password.
TEST_F(Cli, AnUnusableTargetIsRefusedBeforeTheSourceIsOpened) {
  testing::write_text(dir_ / "blocked", "a file where the output folder should be");
  const fs::path db = store();
  testing::BackupBuilder locked(dir_ / "locked-backup");
  locked.write_manifest_plist(
      {.encrypted = true, .date = {}, .device_name = "P", .product_type = {}});
  for (const std::string& source : {db.string(), locked.folder().string()}) {
    for (const fs::path& out : {fs::path("blocked"), fs::path("blocked") / "below"}) {
      RunResult r = talvex({"--source", source, "--out", out.string()});
      EXPECT_EQ(r.status, 2) << source << " " << out;
      EXPECT_EQ(r.err, "Error: Cannot export into " + (dir_ / out).string() + ": " +
                           (dir_ / "blocked").string() +
                           " is not a folder. Choose another output folder.\n");
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Cli, AnInterruptOrTerminationCleansUpAndEndsWithTheSignalsStatus) {
  fs::path db = store(30000);
  for (int sig : {SIGINT, SIGTERM}) {
    RunResult r = talvex({"--source", db.string(), "--out", "out"}, sig, "Copying database");
    EXPECT_EQ(r.status, 128 + sig) << r.out << r.err;
    EXPECT_NE(r.err.find("…\nInterrupted."), std::string::npos) << r.err;
    EXPECT_TRUE(leftovers().empty());
  }
}

// Does the text hold something a terminal may obey: C0 but the line feed, DEL, a C1 control
// as UTF-8 (C2 80 to C2 9F), or a byte outside a sequence (0x9B is CSI to some terminals)?
bool holds_controls(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b < 0x20 && b != '\n') || b == 0x7F || (b >= 0x80 && b < 0xC0)) return true;
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return true;
    i += b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  }
  return false;
}

// Chat and device names full of escape sequences reach the terminal as plain characters, in
// every listing and in the export's progress lines.
TEST_F(Cli, NamesFromTheSourceNeverReachTheTerminalAsControlCharacters) {
  const std::string title = "\x1B]0;owned\x07";
  const std::string clipboard = "\x1B]52;c;ZXZpbA==\x07";
  const std::string clear = "\x1B[2J\xC2\x9B" "2J\x9B";
  fs::path db = dir_ / "hostile" / "ChatStorage.sqlite";
  fs::create_directories(db.parent_path());
  {
    testing::IosStoreBuilder b(db);
    auto chat = b.add_chat({{"ZCONTACTJID", "15550001@s.whatsapp.net"},
                            {"ZPARTNERNAME", title + "Mom" + clipboard + clear}});
    b.add_message({{"ZCHATSESSION", chat}, {"ZTEXT", "hi"}, {"ZMESSAGEDATE", 7e8}});
  }
  fs::path capture = home_ / "Desktop" / "WhatsApp iPhone capture" / "00008030-0001";
  testing::BackupBuilder backup(capture);
  backup.write_info_plist({title + "Sara's iPhone" + clear, "iPhone 13", 1714555800.0});
  backup.add_file("AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "ChatStorage.sqlite", "x");

  const std::vector<std::vector<std::string>> runs = {
      {"--source", db.string(), "--list-chats"},
      {"--source", db.string(), "--out", "out"},
      {"--list"},
  };
  for (const auto& args : runs) {
    RunResult r = talvex(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(holds_controls(r.out)) << r.out;
    EXPECT_FALSE(holds_controls(r.err)) << r.err;
    if (args.size() == 4 && args[2] == "--out") continue;  // an export names no chat outside it
    EXPECT_NE(r.out.find("\xEF\xBF\xBD]0;owned\xEF\xBF\xBD"), std::string::npos) << r.out;
  }
}

// The names a run started now or in a minute tries first, in the runs' time zone.
std::vector<std::string> export_names_now() {
  const auto now = static_cast<double>(std::time(nullptr));
  std::vector<std::string> names;
  for (double at : {now, now + 60}) names.push_back(export_name(*DateTime::utc_from_unix(at)));
  return names;
}

// The folders in `out` that are a whole export of store(): both pages and all three messages.
std::set<fs::path> complete_exports(const fs::path& out) {
  std::set<fs::path> found;
  for (const auto& entry : fs::directory_iterator(out)) {
    const fs::path csv = entry.path() / "all_messages.csv";
    if (!fs::exists(entry.path() / "index.html") || !fs::exists(csv)) continue;
    if (testing::parse_csv(testing::read_text(csv)).size() == 4) found.insert(entry.path());
  }
  return found;
}

TEST_F(Cli, ExportsInTheSameMinuteEachGetAFolderOfTheirOwn) {
  const fs::path db = store();
  const fs::path out = dir_ / "out";
  for (const std::string& name : export_names_now())
    testing::write_text(out / name / "index.html", "an earlier export");

  std::set<std::string> printed;
  for (int run = 0; run < 2; ++run) {
    RunResult r = talvex({"--source", db.string(), "--out", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t at = r.out.find("Export folder: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    printed.insert(r.out.substr(at + 15, r.out.size() - at - 16));
  }
  EXPECT_EQ(printed.size(), 2u);

  // Three more at the same moment, in processes of their own.
  std::map<std::string, std::string> env = testing::base_env(home_);
  env["TMPDIR"] = tmp_.string();
  env["TZ"] = "UTC";
  std::vector<std::unique_ptr<testing::BackgroundProgram>> runs;
  for (int run = 0; run < 3; ++run) {
    runs.push_back(std::make_unique<testing::BackgroundProgram>(
        TALVEX_BINARY, std::vector<std::string>{"--source", db.string(), "--out", out.string()},
        env));
  }
  for (auto& run : runs) EXPECT_EQ(run->wait(std::chrono::seconds(60)), 0);

  const std::set<fs::path> exports = complete_exports(out);
  EXPECT_EQ(exports.size(), 5u);
  for (const std::string& folder : printed) EXPECT_EQ(exports.count(folder), 1u) << folder;
  for (const std::string& name : export_names_now()) {
    EXPECT_EQ(testing::read_text(out / name / "index.html"), "an earlier export");
    EXPECT_EQ(std::distance(fs::directory_iterator(out / name), fs::directory_iterator()), 1);
  }
}

// Every spelling of a folder in the source: the run stops with status 2 before writing a thing.
TEST_F(Cli, AnExportIntoTheSourceIsRefusedWithStatusTwoAndNothingWritten) {
  // A store beside its Message folder: a copied container, whose folder is the source's own.
  const fs::path db = store();
  fs::create_directories(db.parent_path() / "Message");
  std::vector<std::string> outs = {"store", "store/new", "elsewhere/../store/new"};
  // The C++ library of MinGW makes no links: there the way in through one is not tried.
  if (testing::make_symlink(db.parent_path(), dir_ / "link")) outs.push_back("link/new");
  const std::set<fs::path> before{fs::directory_iterator(db.parent_path()),
                                  fs::directory_iterator()};
  for (const std::string& out : outs) {
    RunResult r = talvex({"--source", db.string(), "--out", out});
    EXPECT_EQ(r.status, 2) << out << r.out;
    EXPECT_EQ(r.err.rfind("Error: Cannot export into ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Choose a folder outside it.\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Export folder"), std::string::npos) << r.out;
    EXPECT_EQ((std::set<fs::path>{fs::directory_iterator(db.parent_path()),
                                  fs::directory_iterator()}),
              before);
  }
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
  // A database merely saved in a folder does not keep the folder from being the output.
  const fs::path saved = dir_ / "Desktop" / "ChatStorage.sqlite";
  fs::create_directories(saved.parent_path());
  fs::copy_file(db, saved);
  EXPECT_EQ(talvex({"--source", saved.string(), "--out", saved.parent_path().string()}).status, 0);
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace talvex

namespace talvex {
namespace {

// A store of `chats` chats with one message each.
fs::path many_chats(const fs::path& db, int chats) {
  fs::create_directories(db.parent_path());
  testing::IosStoreBuilder b(db);
  for (int c = 0; c < chats; ++c) {
    auto chat = b.add_chat({{"ZCONTACTJID", "1555" + std::to_string(c) + "@s.whatsapp.net"},
                            {"ZPARTNERNAME", "Friend " + std::to_string(c)}});
    b.add_message({{"ZCHATSESSION", chat}, {"ZTEXT", "hi"}, {"ZMESSAGEDATE", 7e8}});
  }
  return db;
}

// On a terminal the export is one line rewritten in place, from its start to its summary.
TEST_F(Cli, OnATerminalTheProgressIsOneLineRewrittenInPlace) {
  const fs::path db = many_chats(dir_ / "s" / "ChatStorage.sqlite", 40);
  testing::RunOptions options = run_options();
  options.time_limit = std::chrono::seconds(60);
  RunResult r = testing::run_on_terminal(TALVEX_BINARY, {"--source", db.string(), "--out", "out"},
                                         options, {});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::size_t start = r.out.find("\rExporting 40 chats …");
  const std::size_t done =
      r.out.find("\rDone: 40 chats, 40 messages, 0 media files; 0 B of media in ");
  ASSERT_NE(start, std::string::npos) << r.out;
  ASSERT_NE(done, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(start, done - start).find('\n'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\rCopying database from " + db.string() + " …  0:0"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nExport folder: " + only_export(dir_ / "out").string()),
            std::string::npos);
}

// Printing takes a second or more a part, with no count moving meanwhile: on a terminal the line
// names the part that prints. A stand-in browser on PATH prints, so that no real one is needed.
TEST_F(Cli, OnATerminalTheLineNamesThePartThatGoesToPdf) {
  const fs::path db = many_chats(dir_ / "s" / "ChatStorage.sqlite", 2);
  const fs::path bin = dir_ / "browsers";
  testing::write_text(bin / "chromium",
                      "#!/bin/sh\n"
                      "for a in \"$@\"; do case \"$a\" in --print-to-pdf=*) "
                      "printf '%%PDF-1.4 stand-in' > \"${a#--print-to-pdf=}\";; esac; done\n");
  fs::permissions(bin / "chromium", fs::perms::owner_all);
  testing::RunOptions options = run_options();
  options.env["PATH"] = bin.string() + ":/usr/bin:/bin";
  options.time_limit = std::chrono::seconds(60);
  RunResult r = testing::run_on_terminal(
      TALVEX_BINARY, {"--source", db.string(), "--format", "pdf", "--out", "out"}, options, {});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::size_t first = r.out.find("  PDF: chat 1 of 2, part 1 of 1\r");
  const std::size_t second = r.out.find("  PDF: chat 2 of 2, part 1 of 1\r");
  ASSERT_NE(first, std::string::npos) << r.out;
  ASSERT_NE(second, std::string::npos) << r.out;
  EXPECT_LT(first, second);
  EXPECT_EQ(r.out.substr(first, second - first).find('\n'), std::string::npos) << r.out;
  EXPECT_EQ(testing::read_text(only_export(dir_ / "out") / "chats" / "Friend 1" / "Friend 1.pdf"),
            "%PDF-1.4 stand-in");
}

// Off a terminal thousands of chats give a handful of lines, all on the error stream.
TEST_F(Cli, OnAPipeTheProgressLinesStayFewWhateverTheNumberOfChats) {
  const fs::path db = many_chats(dir_ / "s" / "ChatStorage.sqlite", 2000);
  const auto start = std::chrono::steady_clock::now();
  RunResult r = talvex({"--source", db.string(), "--out", "out"});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Export folder: " + only_export(dir_ / "out").string() + "\n");
  EXPECT_EQ(r.err.rfind("Copying database from " + db.string() + " …\nExporting 2000 chats …\n", 0),
            0u)
      << r.err;
  // The two above, the summary and a line per five seconds at most: a handful on this machine,
  // more on a slow one (a loaded machine under Wine takes a minute), never one per chat.
  const auto lines = std::count(r.err.begin(), r.err.end(), '\n');
  EXPECT_LE(lines, 4 + static_cast<long>(seconds / 5)) << r.err;
  EXPECT_LT(lines, 100) << r.err;
  EXPECT_NE(r.err.find("\nDone: 2000 chats, 2000 messages, 0 media files; "), std::string::npos);
}

TEST_F(Cli, QuietPrintsOnlyTheResultAndTheErrors) {
  const fs::path db = store();
  RunResult r = talvex({"--source", db.string(), "--out", "out", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Export folder: " + only_export(dir_ / "out").string() + "\n");

  RunResult list = talvex({"--source", db.string(), "--list-chats", "--quiet"});
  EXPECT_EQ(list.err, "");
  EXPECT_EQ(list.out.rfind("     1  chat            1  Alice\n", 0), 0u) << list.out;

  RunResult failed = talvex({"--source", db.string(), "--chat", "nobody", "--quiet"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "No chat matched --chat.\n");
  EXPECT_EQ(failed.out, "");
}

}  // namespace
}  // namespace talvex
