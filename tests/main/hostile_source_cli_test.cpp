// The built program on sources that are damaged or hostile: property lists that used to crash
// it, a manifest whose rows live in its log, files that are no chat database. Each ends in a
// clear message or a complete export, never in a crash or a working folder left behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sources/apps.h"
#include "support/backup_builder.h"
#include "support/cli_fixture.h"
#include "support/ios_schema_builder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using testing::PlistFormat;
using testing::read_text;
using testing::RunResult;

const std::string WA = app_domain("whatsapp");
// The path is relative to the Message folder: add_photo stores it bare, while the backup entry
// puts "Message/" in front. Both must name the same photo, or the message would have no matching
// file.
const std::string PHOTO = "Media/15550001@s.whatsapp.net/a/b/IMG_0042.jpg";

class HostileSourceCli : public testing::CliFixture {
 protected:
  // Chat Alice with a text and a photo, as a database file's bytes.
  std::string chat_database() {
    const fs::path file = dir_ / "scratch" / "ChatStorage.sqlite";
    {
      // The inner block ends the builder's life before read_text runs, so the bytes are taken only
      // once it is done with the database.
      testing::IosStoreBuilder store(file);
      auto chat = store.add_chat({{"ZCONTACTJID", "15550001@s.whatsapp.net"},
                                  {"ZPARTNERNAME", "Alice"},
                                  {"ZLASTMESSAGEDATE", 7e8 + 1}});
      store.add_message({{"ZCHATSESSION", chat}, {"ZMESSAGEDATE", 7e8}, {"ZTEXT", "hello"}});
      store.add_photo(chat, 7e8 + 1, PHOTO);
    }
    return read_text(file);
  }

  // A capture in the window's capture folder, holding the chat database and its photo.
  testing::BackupBuilder capture(const std::string& name) {
    // The --list run names no folder, so a capture has to lie where the program looks by itself,
    // below home_.
    testing::BackupBuilder b(home_ / "Desktop" / std::string(CAPTURE_DIR_NAME) / name);
    b.add_file(WA, "ChatStorage.sqlite", chat_database());
    b.add_file(WA, "Message/" + PHOTO, "jpeg!");
    b.write_info_plist({.device_name = name, .product_name = {}, .last_backup_date = {}});
    return b;
  }
};

TEST_F(HostileSourceCli, SkipsAndRefusesABackupWhosePropertyListIsNestedTooDeeply) {
  const testing::BackupBuilder good = capture("good");
  struct Case {
    std::string file, bytes;
  } cases[] = {
      {"Info.plist", testing::nested_arrays(200000, PlistFormat::xml)},
      {"Manifest.plist", testing::nested_arrays(100000, PlistFormat::binary)},
  };
  for (const Case& c : cases) {
    // Each round starts from a fresh capture, so that only c.file is damaged. The temporary
    // builder is gone after this statement, which makes the damaged bytes the last thing written.
    const fs::path deep = capture("deep").folder();
    testing::write_text(deep / c.file, c.bytes);
    const std::string refusal = "The backup " + deep.string() + " cannot be read: its " + c.file +
                                " is nested more than 512 levels deep.";

    // One unreadable backup must not fail the whole listing: the status stays 0 and the refusal
    // becomes a skipped entry with its path below.
    RunResult list = talvex({"--list"});
    EXPECT_FALSE(list.signalled) << c.file;
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("- Skipped: " + refusal + "\n    " + deep.string() + "\n"),
              std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("- iPhone capture (WhatsApp only): good"), std::string::npos)
        << "the other capture is still listed: " << list.out;

    RunResult open = talvex({"--source", deep.string(), "--out", "out"});
    EXPECT_FALSE(open.signalled) << c.file;
    EXPECT_EQ(open.status, 2);
    EXPECT_EQ(open.err, "Error: " + refusal + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "out"));
    EXPECT_TRUE(leftovers().empty()) << c.file;
    fs::remove_all(deep);
  }
  EXPECT_EQ(talvex({"--source", good.folder().string(), "--list-chats"}).status, 0);
}

TEST_F(HostileSourceCli, ExportsMediaListedOnlyInTheManifestsLogAndLeavesTheBackupAsItWas) {
  testing::BackupBuilder b(dir_ / "backup");
  b.add_file(WA, "ChatStorage.sqlite", chat_database());
  // This has to come between the two add_file calls: the chat database's row is added before it,
  // and the photo's row, added after it, stays in the log.
  b.keep_rows_in_log();
  b.add_file(WA, "Message/" + PHOTO, "jpeg!");
  const fs::path log = b.folder() / "Manifest.db-wal";
  // Guards the setup: with an empty log the test could pass without reading any row from there.
  ASSERT_GT(fs::file_size(log), 0u) << "the photo's row lives in the log";
  // SQLite can move a log's rows into the database and delete the log when a writing connection
  // closes, so the bytes of both files are kept for comparison.
  const std::string manifest_bytes = read_text(b.manifest_db()), log_bytes = read_text(log);
  const auto before = testing::snapshot_tree(b.folder());

  RunResult r = talvex({"--source", b.folder().string(), "--out", "out"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("1 media files"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("not in the backup"), std::string::npos) << r.out;
  const fs::path chat = only_export(dir_ / "out") / "chats" / "Alice";
  EXPECT_EQ(read_text(chat / "media" / "IMG_0042.jpg"), "jpeg!");

  EXPECT_EQ(testing::snapshot_tree(b.folder()), before);
  EXPECT_EQ(read_text(b.manifest_db()), manifest_bytes);
  EXPECT_EQ(read_text(log), log_bytes);
  // SQLite creates this file beside a database it opens in log mode, so finding one would mean a
  // trace left in the backup.
  EXPECT_FALSE(fs::exists(b.folder() / "Manifest.db-shm"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(HostileSourceCli, SaysWhatALooseFileThatIsNoChatDatabaseIs) {
  const fs::path notes = dir_ / "notes" / "Notes.sqlite";
  fs::create_directories(notes.parent_path());
  Database(Database::open_readwrite(notes)).exec("CREATE TABLE notes (x)");
  const fs::path noise = dir_ / "noise" / "ChatStorage.sqlite";
  std::string bytes(8192, '\0');
  // Noise that is the same on each run: it starts 0, 138, 25, 163 and repeats after 251 bytes. An
  // SQLite header would start with the letter S.
  for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k * 7919 % 251);
  testing::write_text(noise, bytes);

  // The first file is a sound database with an unrelated table; the second has the expected name
  // but not the content. The two messages keep these cases apart.
  const std::pair<fs::path, std::string> cases[] = {
      {notes, " is not a WhatsApp chat database (it has no chat table)."},
      {noise, " is damaged or is not an SQLite database."},
  };
  for (const auto& [file, message] : cases) {
    RunResult r = talvex({"--source", file.string(), "--list-chats"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "Error: " + file.string() + message + "\n");
    EXPECT_TRUE(leftovers().empty());
  }
}

}  // namespace
}  // namespace talvex
