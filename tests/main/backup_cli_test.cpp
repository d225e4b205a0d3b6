// The built program on iPhone backups, plain and encrypted, from the command line to the
// exported pages.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sources/apps.h"
#include "support/backup_builder.h"
#include "support/cli_fixture.h"
#include "support/encrypted_backup_builder.h"
#include "support/ios_schema_builder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::RunResult;

// Builds small iPhone backups, plain or encrypted, around one chat store and runs the built
// program on them. The fixture writes the store once per backup, packs its files and one photo
// into the backup folder, and `export_all` checks the pages and media that come out. Plain and
// encrypted backups hold the same data, so both must give the same listing and export. Tests of
// the refusals compare the messages and exit status instead, and several check that the backup is
// unchanged.
const std::string WA = app_domain("whatsapp");
// As the chat store records it. In the backup the same file lies under "Message/", so the program
// has to add that prefix to find it.
const std::string PHOTO = "Media/15550001@s.whatsapp.net/a/b/IMG_0042.jpg";
// Named by the store but put into neither backup, which makes it the missing media file of the
// tests.
const std::string GONE = "Media/15550001@s.whatsapp.net/c/d/IMG_0043.jpg";
const std::string PASSWORD = "tangerine-7261";
const std::string LISTED = "     1  chat            3  Alice\n";

class BackupCli : public testing::CliFixture {
 protected:
  // Chat Alice with a text, a photo that the backup holds and one that it lacks, stored in WAL
  // mode with its rows only in the log; by name.
  std::map<std::string, std::string> databases() {
    fs::path scratch = dir_ / "scratch";
    // With the rows only in the log, a program that takes out the main database without its "-wal"
    // file would find no messages.
    testing::IosStoreBuilder store(scratch / "ChatStorage.sqlite", testing::IosSchema().live_wal());
    // The last-message date equals that of the second photo message below, 7e8 + 2.
    auto chat = store.add_chat({{"ZCONTACTJID", "15550001@s.whatsapp.net"},
                                {"ZPARTNERNAME", "Alice"},
                                {"ZLASTMESSAGEDATE", 7e8 + 2}});
    store.add_message({{"ZCHATSESSION", chat}, {"ZMESSAGEDATE", 7e8}, {"ZTEXT", "hello"}});
    // The first round refers to the photo that exists and the second to the missing one. With the
    // text before them the chat has 3 messages.
    for (int i = 1; i <= 2; ++i) {
      auto item = store.add_media({{"ZMEDIALOCALPATH", i == 1 ? PHOTO : GONE}});
      store.add_message({{"ZCHATSESSION", chat},
                         {"ZMESSAGEDATE", 7e8 + i},
                         {"ZMESSAGETYPE", std::int64_t{1}},
                         {"ZMEDIAITEM", item}});
    }
    // Has to come before the files are read, so that what is packed is the finished store.
    store.finish();
    std::map<std::string, std::string> files;
    for (const char* name :
         {"ChatStorage.sqlite", "ChatStorage.sqlite-wal", "ChatStorage.sqlite-shm"})
      files[name] = read_text(scratch / name);
    return files;
  }

  // Adds the three database files and the photo, but not `GONE`.
  fs::path plain_backup() {
    fs::path folder = dir_ / "plain";
    testing::BackupBuilder b(folder);
    for (const auto& [name, bytes] : databases()) b.add_file(WA, name, bytes);
    b.add_file(WA, "Message/" + PHOTO, "jpeg!");
    return folder;
  }

  // Same files as in `plain_backup`, but collected first, because the writer takes the whole list
  // in one call.
  fs::path encrypted_backup() {
    fs::path folder = dir_ / "encrypted";
    std::vector<testing::BackupFileSpec> files;
    for (const auto& [name, bytes] : databases())
      files.push_back({.domain = WA, .relative_path = name, .contents = bytes});
    files.push_back({.domain = WA, .relative_path = "Message/" + PHOTO, .contents = "jpeg!"});
    testing::write_encrypted_backup(folder, {.password = PASSWORD}, files);
    return folder;
  }

  // Exports everything into "out" and checks the chat's page and media; returns its output.
  RunResult export_all(std::vector<std::string> args) {
    // A relative path, which is then looked up under `dir_`, so the program has to run with that
    // as its working folder.
    args.insert(args.end(), {"--out", "out"});
    RunResult r = talvex(args);
    EXPECT_EQ(r.status, 0) << r.err;
    fs::path chat = only_export(dir_ / "out") / "chats" / "Alice";
    EXPECT_EQ(read_text(chat / "media" / "IMG_0042.jpg"), "jpeg!");
    EXPECT_FALSE(fs::exists(chat / "media" / "IMG_0043.jpg"));
    std::string page = read_text(chat / "index.html");
    EXPECT_NE(page.find("<img src=\"media/IMG_0042.jpg\""), std::string::npos) << page;
    EXPECT_NE(page.find("media not available in this backup"), std::string::npos);
    // Of the 3 messages two have media, one found and one missing; "jpeg!" is 5 bytes.
    EXPECT_NE(r.err.find("Done: 1 chat, 3 messages, 1 media file, 1 media file not in the "
                         "backup; 5 B of media in "),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(leftovers().empty());
    return r;
  }
};

TEST_F(BackupCli, ListsTheChatsOfAPlainBackup) {
  fs::path backup = plain_backup();
  RunResult r = talvex({"--source", backup.string(), "--list-chats"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole error stream, so a plain backup must show these two steps and no unlocking step.
  EXPECT_EQ(r.err, "Reading backup manifest …\nCopying WhatsApp database out of the backup …\n");
  EXPECT_EQ(r.out, LISTED);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(BackupCli, ExportsAPlainBackupWithItsMediaUnderTheirOwnNames) {
  fs::path backup = plain_backup();
  auto before = testing::snapshot_tree(backup);
  export_all({"--source", backup.string()});
  EXPECT_EQ(testing::snapshot_tree(backup), before);
}

TEST_F(BackupCli, AnExportIntoTheBackupFolderIsRefusedAndLeavesTheBackupAsItWas) {
  fs::path backup = plain_backup();
  auto before = testing::snapshot_tree(backup);
  // The backup folder itself and a subfolder that does not exist yet. The second must be refused
  // without being created, which the snapshot in the loop would show.
  for (const fs::path& out : {backup, backup / "Talvex"}) {
    RunResult r = talvex({"--source", backup.string(), "--out", out.string()});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(r.err, "Error: Cannot export into " + out.string() + ": it is inside the source " +
                         backup.string() + ", which Talvex only reads. Choose a folder outside it.\n");
    EXPECT_EQ(testing::snapshot_tree(backup), before);
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(BackupCli, ListsAndExportsAnEncryptedBackupWithItsPassword) {
  fs::path backup = encrypted_backup();
  auto before = testing::snapshot_tree(backup);
  RunResult r = talvex({"--source", backup.string(), "--password", PASSWORD, "--list-chats"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "Unlocking encrypted backup (this takes a few seconds) …\n"
            "Decrypting WhatsApp database …\n");
  EXPECT_EQ(r.out, LISTED);
  EXPECT_TRUE(leftovers().empty());

  // The listing above gave the password as a separate argument; this joins it with "=", so both
  // spellings are covered.
  r = export_all({"--source", backup.string(), "--password=" + PASSWORD});
  EXPECT_EQ(r.out.find(PASSWORD), std::string::npos);
  // The password must not end up in any exported file, whatever its type.
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "out")) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(read_text(entry.path()).find(PASSWORD), std::string::npos) << entry.path();
    }
  }
  EXPECT_EQ(testing::snapshot_tree(backup), before);
}

TEST_F(BackupCli, TakesThePasswordFromATerminalWithoutEchoAFileOrStandardInput) {
  fs::path backup = encrypted_backup();
  const std::vector<std::string> list = {"--source", backup.string(), "--list-chats"};
  testing::RunOptions options = run_options();
  options.time_limit = std::chrono::seconds(60);
  // The program is started without a password option, so it has to ask. The answer is typed at the
  // prompt containing the given text.
  RunResult typed = testing::run_on_terminal(TALVEX_BINARY, list, options,
                                             {{"Backup password", PASSWORD}});
  EXPECT_EQ(typed.status, 0) << typed.out;
  EXPECT_NE(typed.out.find("not the Apple ID): "), std::string::npos) << typed.out;
  EXPECT_NE(typed.out.find("chat            3  Alice"), std::string::npos) << typed.out;
  EXPECT_EQ(typed.out.find(PASSWORD), std::string::npos) << "the password was echoed";

  // Only the first line counts, without its Windows line ending. If the "\r" or the second line
  // were kept, the password would be wrong and the run would fail.
  testing::write_text(dir_ / "pw.txt", PASSWORD + "\r\nsecond line\n");
  std::vector<std::string> args = list;
  args.insert(args.end(), {"--password-file", "pw.txt"});
  RunResult from_file = talvex(args);
  EXPECT_EQ(from_file.status, 0) << from_file.err;
  EXPECT_NE(from_file.out.find(LISTED), std::string::npos);

  // "--password -" reads the password from standard input. This calls `run_talvex` directly
  // because the input has to be passed in the options.
  options.input = PASSWORD + "\n";
  args = list;
  args.insert(args.end(), {"--password", "-"});
  RunResult from_input = testing::run_talvex(args, options);
  EXPECT_EQ(from_input.status, 0) << from_input.err;
  EXPECT_NE(from_input.out.find(LISTED), std::string::npos);

  // A wrong answer at the prompt is not asked again: it is the backup's refusal.
  RunResult wrong = testing::run_on_terminal(TALVEX_BINARY, list, options,
                                             {{"Backup password", "nope"}});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.out.find("Error: Wrong backup password."), std::string::npos) << wrong.out;
  EXPECT_TRUE(leftovers().empty());
}

// `steps` shows how far each run got. A missing or empty password is refused before the unlocking
// step, while a wrong one is only noticed during it.
TEST_F(BackupCli, RefusalsOfABackupPrintErrorAndEndWithStatusTwo) {
  fs::path encrypted = encrypted_backup();
  fs::path plain = plain_backup();
  struct Case {
    std::vector<std::string> args;
    std::string steps;  // the progress lines before the error
    std::string err;
  } cases[] = {
      {{"--source", encrypted.string(), "--password", "tangerine-7262"},
       "Unlocking encrypted backup (this takes a few seconds) …\n",
       "Error: Wrong backup password.\n"},
      {{"--source", encrypted.string()},
       "",
       "Error: This backup is encrypted. Please enter the backup password.\n"},
      {{"--source", encrypted.string(), "--password="},
       "",
       "Error: This backup is encrypted. Please enter the backup password.\n"},
      {{"--source", plain.string(), "--app", "business", "--password", PASSWORD},
       "Reading backup manifest …\n",
       "Error: This backup does not contain WhatsApp Business data.\n"},
  };
  for (const Case& c : cases) {
    RunResult r = talvex(c.args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.out, "");
    // An exact match, so neither extra progress lines nor a second message can slip in.
    EXPECT_EQ(r.err, c.steps + c.err);
    EXPECT_TRUE(leftovers().empty()) << c.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(BackupCli, ADamagedEncryptedBackupEndsWithStatusOne) {
  fs::path backup = encrypted_backup();
  std::string id = testing::backup_file_id(WA, "ChatStorage.sqlite");
  // A backup keeps each file in a folder named after the first two characters of its id. Only the
  // database file is deleted, so the backup can still be unlocked and the failure comes when the
  // file is needed.
  fs::remove(backup / id.substr(0, 2) / id);
  RunResult r = talvex({"--source", backup.string(), "--password", PASSWORD});
  // Damage is kept apart from a refusal: status 1 instead of 2, and a message without the "Error:
  // " prefix.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is missing"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Error: "), std::string::npos) << r.err;
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace talvex
