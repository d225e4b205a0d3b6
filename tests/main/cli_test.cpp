// The built program, run with a fake home folder and its own temporary-files folder.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/backup_builder.h"
#include "support/cli_fixture.h"
#include "support/csv_reader.h"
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
  EXPECT_NE(r.out.find("Export WhatsApp (iPhone) chats to HTML + CSV."), std::string::npos);
  EXPECT_NE(r.out.find("(default: " + (home_ / "Desktop").string() + ")"), std::string::npos);
  EXPECT_EQ(talvex({"-h", "--bogus-but-help-first"}).status, 2);
}

TEST_F(Cli, UsageErrorsGoToTheErrorStreamWithStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--app", "business"}, {"--source", "x", "--serve"}, {"--app", "signal", "--list"},
      {"--lis"},             {"--password"},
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

TEST_F(Cli, RefusedSourcesPrintTheirMessageAloneWithStatusOne) {
  fs::create_directories(dir_ / "empty");
  testing::write_text(dir_ / "notes.txt", "x");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"missing", "Not found: missing\n"},
      {"notes.txt", "Not found: notes.txt\n"},
      {"MAC", "WhatsApp for Mac data was not found on this computer.\n"},
      {"empty", "empty is neither an iPhone backup folder (Manifest.db) nor an Android WhatsApp "
                "folder (Databases/).\n"},
  };
  for (const auto& [source, message] : cases) {
    RunResult r = talvex({"--source", source});
    EXPECT_EQ(r.status, 1) << source;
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
  EXPECT_EQ(r.out,
            "Copying database from " + db.string() + " …\n"
            "     1  chat            1  Alice\n"
            "     2  chat            1  Khalil  [archived]\n"
            "     3  chat            1  Bob\n");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Cli, ExportsTheChatsThatMatchAndPrintsTheFolder) {
  fs::path db = store();
  RunResult r = talvex({"--source", db.string(), "--chat", "ALI", "--out", "out", "--format",
                        " CSV "});
  EXPECT_EQ(r.status, 0) << r.err;
  fs::path root = only_export(dir_ / "out");
  EXPECT_NE(r.out.find("[1/2] Alice\n[2/2] Khalil\nDone: 2 chats, 2 messages, 0 media files.\n"
                       "Export folder: " + root.string() + "\n"),
            std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(root / "chats/Alice/messages.csv"));
  EXPECT_FALSE(fs::exists(root / "chats/Alice/index.html"));
  EXPECT_FALSE(fs::exists(root / "chats/Bob"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Cli, FormatsThatNameNeitherWordWriteOnlyTheChatFolders) {
  fs::path db = store();
  RunResult r = talvex({"--source", db.string(), "--format=pdf", "--no-archived", "--out=out"});
  EXPECT_EQ(r.status, 0) << r.err;
  fs::path root = only_export(dir_ / "out");
  EXPECT_TRUE(fs::is_directory(root / "chats/Alice"));
  EXPECT_FALSE(fs::exists(root / "chats/Khalil"));
  EXPECT_FALSE(fs::exists(root / "index.html"));
  EXPECT_FALSE(fs::exists(root / "all_messages.csv"));
}

TEST_F(Cli, NoMatchingChatIsAnErrorOfItsOwn) {
  RunResult r = talvex({"--source", store().string(), "--chat", "nobody", "--out", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "No chat matched --chat.\n");
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Cli, FailuresAfterOpeningEndWithStatusOneAndRemoveTheWorkingFolder) {
  testing::write_text(dir_ / "blocked", "a file where the output folder should be");
  RunResult r = talvex({"--source", store().string(), "--out", "blocked"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.err.empty());
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Cli, AnInterruptOrTerminationCleansUpAndEndsWithTheSignalsStatus) {
  fs::path db = store(30000);
  for (int sig : {SIGINT, SIGTERM}) {
    RunResult r = talvex({"--source", db.string(), "--out", "out"}, sig, "Copying database");
    EXPECT_EQ(r.status, 128 + sig) << r.out << r.err;
    EXPECT_EQ(r.err, "Interrupted.\n");
    EXPECT_TRUE(leftovers().empty());
  }
}

}  // namespace
}  // namespace talvex
