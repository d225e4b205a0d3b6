/*
 * Tests open_source, which copies a chat store and its companion files into a working folder and
 * returns the opened copy with its contacts and media lookup. The tests build a store, describe it
 * with db_source and compare the returned data and the folders with what was built. They also hold
 * it to leaving the source as it was, to keeping only whole files when stopped, and to refusing
 * unusable sources with a UserError.
 */
#include "opening/open_source.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "support/ios_schema_builder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::TempDir;

struct Snapshot {
  std::string contents;
  testing::TreeEntry entry;
  fs::perms mode;
  // The defaulted comparison takes in each field, so a file rewritten with the same contents still
  // differs by its modification time.
  bool operator==(const Snapshot&) const = default;
};

// Contents, kind, size, modification time and mode of every entry below a folder.
std::map<std::string, Snapshot> snapshot(const fs::path& folder) {
  std::map<std::string, Snapshot> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string contents = entry.is_regular_file() ? testing::read_text(entry.path()) : "";
    // symlink_status does not follow links, so a link is recorded with its own mode and not its
    // target's.
    out[fs::relative(entry.path(), folder).generic_string()] = {
        contents, testing::tree_entry(entry.path()), fs::symlink_status(entry.path()).permissions()};
  }
  return out;
}

std::int64_t count_rows(const WhatsAppData& data, const std::string& table) {
  // A table name cannot be bound as a parameter, so it is joined into the SQL; pass only fixed
  // names. The count gives one row even for an empty table, so a single step is enough.
  Statement st = data.conn.prepare("SELECT count(*) FROM " + table);
  st.step();
  return st.get_int(0);
}

struct Reports {
  std::vector<std::string> messages;
  std::vector<std::optional<double>> fractions;
  Progress callback() {
    // The callback holds a pointer to this object, which must outlive it and stay in place. Both
    // lists grow together, so equal indexes belong to the same report.
    return [this](const std::string& m, std::optional<double> f) {
      messages.push_back(m);
      fractions.push_back(f);
    };
  }
};

Source db_source(const fs::path& path, std::optional<fs::path> media_root = {}) {
  Source s;
  s.kind = SourceKind::db;
  s.path = path;
  s.media_root = std::move(media_root);
  return s;
}

// A store in WAL mode whose rows live only in the log, as the Mac app leaves it while running.
void build_live_store(const fs::path& folder) {
  testing::IosStoreBuilder store(folder / "ChatStorage.sqlite", testing::IosSchema().live_wal());
  auto chat =
      store.add_chat({{"ZCONTACTJID", "15555550123@s.whatsapp.net"}, {"ZLASTMESSAGEDATE", 7e8}});
  store.add_message({{"ZCHATSESSION", chat}, {"ZMESSAGEDATE", 7e8}, {"ZTEXT", "a"}});
  store.add_message({{"ZCHATSESSION", chat}, {"ZMESSAGEDATE", 7e8 + 1}, {"ZTEXT", "b"}});
  store.finish();
  // Without its punctuation this number is 15555550123, the digits of the chat's JID above, which
  // is how the name Sam is found for that chat.
  testing::write_contacts_db(folder / "ContactsV2.sqlite",
                             {{{"ZFULLNAME", "Sam"}, {"ZPHONENUMBER", "+1 555 555 0123"}}});
}

TEST(OpenSource, SeesRowsThatLiveOnlyInTheWriteAheadLog) {
  TempDir dir;
  build_live_store(dir / "mac");
  ASSERT_TRUE(fs::exists(dir / "mac" / "ChatStorage.sqlite-wal"));
  ASSERT_TRUE(fs::exists(dir / "mac" / "ChatStorage.sqlite-shm"));
  {
    // An immutable open makes SQLite ignore the log, so it shows what the main file holds alone:
    // the table, but no rows. The block closes this connection before the store is opened for
    // real.
    Database main_only = Database::open_immutable(dir / "mac" / "ChatStorage.sqlite");
    Statement st = main_only.prepare("SELECT count(*) FROM ZWAMESSAGE");
    st.step();
    ASSERT_EQ(st.get_int(0), 0) << "the fixture must keep its rows in the log";
  }
  Source source = db_source(dir / "mac" / "ChatStorage.sqlite");
  source.kind = SourceKind::mac;
  WhatsAppData data = open_source(source, std::nullopt, dir / "work", {});
  EXPECT_EQ(count_rows(data, "ZWAMESSAGE"), 2);
  EXPECT_EQ(count_rows(data, "ZWACHATSESSION"), 1);
  EXPECT_EQ(data.db_path, dir / "work" / "ChatStorage.sqlite");
  EXPECT_EQ(data.work, dir / "work");
  EXPECT_EQ(data.platform, DataPlatform::ios);
  EXPECT_EQ(data.contacts.at("15555550123@s.whatsapp.net"), "Sam");
  data.close();
}

// Stopped at any point of the copying, the opening says it was stopped, and each file in the
// working folder is a whole copy of its source file: none is cut off where the stop came.
TEST(OpenSource, StoppedAnywhereInTheCopyLeavesOnlyWholeFiles) {
  TempDir dir;
  build_live_store(dir / "mac");
  const Source source = db_source(dir / "mac" / "ChatStorage.sqlite");
  int asks = 0;
  // The count goes up from 1 and is never below 0, so this run is not stopped and only learns how
  // often the copying asks. The loop below then stops once at each of those asks.
  open_source(source, std::nullopt, dir / "whole", {}, [&asks] { return ++asks < 0; }).close();
  ASSERT_GE(asks, 4);  // the store, its log and its index, the address book
  for (int stop_at = 1; stop_at <= asks; ++stop_at) {
    const fs::path work = dir / ("work-" + std::to_string(stop_at));
    int asked = 0;
    EXPECT_THROW(open_source(source, std::nullopt, work, {},
                             [&asked, stop_at] { return ++asked >= stop_at; }),
                 Stopped)
        << "stopped at ask " << stop_at;
    EXPECT_EQ(asked, stop_at);
    // Iterating over a missing folder throws, so the working folder has to exist even when the
    // first ask stops the copy. Files are matched by name, which works because this store already
    // has the name its copy gets.
    for (const auto& entry : fs::directory_iterator(work)) {
      const fs::path name = entry.path().filename();
      EXPECT_EQ(testing::read_text(entry.path()), testing::read_text(dir / "mac" / name))
          << name << ", stopped at ask " << stop_at;
    }
  }
}

TEST(OpenSource, LeavesTheSourceFolderUntouched) {
  TempDir dir;
  build_live_store(dir / "mac");
  testing::write_text(dir / "mac" / "Message" / "Media" / "a.jpg", "jpg");
  // The folder loses its write permission before the snapshot, so the new mode is part of the
  // comparison. Where permissions are enforced, opening the store in place would also fail if
  // SQLite had to create a file beside it.
  fs::permissions(dir / "mac", fs::perms::owner_read | fs::perms::owner_exec);
  std::map<std::string, Snapshot> before = snapshot(dir / "mac");
  {
    WhatsAppData data =
        open_source(db_source(dir / "mac" / "ChatStorage.sqlite"), std::nullopt, dir / "work", {});
    EXPECT_EQ(count_rows(data, "ZWAMESSAGE"), 2);
    // Closing comes before the second snapshot, because SQLite may fold the log into the database
    // when the last connection closes, and that must not reach the source.
    data.close();
  }
  EXPECT_EQ(snapshot(dir / "mac"), before);
}

TEST(OpenSource, ReportsTheCopyWithoutAFraction) {
  TempDir dir;
  testing::IosStoreBuilder(dir / "db" / "ChatStorage.sqlite").finish();
  Reports reports;
  // A plain database needs no password, so the one given changes nothing. Neither a nor b exists
  // yet, so the missing parents of the working folder must be created too.
  open_source(db_source(dir / "db" / "ChatStorage.sqlite"), std::string("ignored"),
              dir / "a" / "b" / "work", reports.callback());
  EXPECT_EQ(reports.messages,
            std::vector<std::string>{"Copying database from " +
                                     (dir / "db" / "ChatStorage.sqlite").string() + " \u2026"});
  EXPECT_EQ(reports.fractions, std::vector<std::optional<double>>{std::nullopt});
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "work"));
}

TEST(OpenSource, OpensAStoreWithoutCompanionFiles) {
  TempDir dir;
  {
    // The inner block ends the builder, and with it its hold on the store, before the store is
    // opened.
    testing::IosStoreBuilder store(dir / "db" / "ChatStorage.sqlite");
    store.add_chat({{"ZCONTACTJID", "1@g.us"}, {"ZSESSIONTYPE", 1}});
  }
  WhatsAppData data =
      open_source(db_source(dir / "db" / "ChatStorage.sqlite"), std::nullopt, dir / "work", {});
  EXPECT_EQ(count_rows(data, "ZWACHATSESSION"), 1);
  EXPECT_TRUE(data.contacts.empty());
}

TEST(OpenSource, ReadsTheFileTheUserNamedEvenBesideAnotherStore) {
  TempDir dir;
  {
    testing::IosStoreBuilder named(dir / "db" / "2019-phone.sqlite",
                                   testing::IosSchema().live_wal());
    named.add_chat({{"ZCONTACTJID", "1@g.us"}, {"ZSESSIONTYPE", 1}});
    named.add_chat({{"ZCONTACTJID", "2@g.us"}, {"ZSESSIONTYPE", 1}});
  }
  // The neighbour with the usual name has no chats, so a count of 0 below would mean that the
  // wrong file was read.
  testing::IosStoreBuilder(dir / "db" / "ChatStorage.sqlite").finish();
  WhatsAppData data =
      open_source(db_source(dir / "db" / "2019-phone.sqlite"), std::nullopt, dir / "work", {});
  // The copy gets the fixed name whatever the source is called. SQLite looks for a log under the
  // database's name with -wal added, so the companions have to be renamed along with it.
  EXPECT_EQ(data.db_path, dir / "work" / "ChatStorage.sqlite");
  EXPECT_EQ(count_rows(data, "ZWACHATSESSION"), 2);
}

TEST(OpenSource, FindsMediaBelowTheMediaRootOrTheDatabasesFolder) {
  TempDir dir;
  testing::IosStoreBuilder(dir / "db" / "ChatStorage.sqlite").finish();
  fs::path root = testing::write_media_folder(dir / "db", {{"Media/a.jpg", "in Message"}});
  testing::write_text(dir / "db" / "Media" / "b.jpg", "beside the database");

  WhatsAppData with_root =
      open_source(db_source(dir / "db" / "ChatStorage.sqlite", root), std::nullopt, dir / "w1", {});
  EXPECT_EQ(with_root.media->resolve("Media/a.jpg"), root / "Media" / "a.jpg");
  // A given media root replaces the database's folder and is not searched in addition to it: b.jpg
  // exists there but is not found.
  EXPECT_EQ(with_root.media->resolve("Media/b.jpg"), std::nullopt);

  WhatsAppData without =
      open_source(db_source(dir / "db" / "ChatStorage.sqlite"), std::nullopt, dir / "w2", {});
  // The path lies in the source folder, not in the working folder: media are looked up where they
  // are and not copied.
  EXPECT_EQ(without.media->resolve("Media/b.jpg"), dir / "db" / "Media" / "b.jpg");
}

TEST(OpenSource, SaysInPlainWordsWhatAFileThatIsNoChatDatabaseIs) {
  TempDir dir;
  // These 8192 bytes lack the header of an SQLite file. Notes.sqlite below is a valid database
  // without a chat table, so the two reach different messages.
  testing::write_text(dir / "noise" / "ChatStorage.sqlite", std::string(8192, '\x01'));
  fs::create_directories(dir / "other");
  Database(Database::open_readwrite(dir / "other" / "Notes.sqlite")).exec("CREATE TABLE notes (x)");
  const std::string noise = (dir / "noise" / "ChatStorage.sqlite").string();
  const std::string other = (dir / "other" / "Notes.sqlite").string();
  const std::string missing = (dir / "noise" / "Missing.sqlite").string();
  const std::pair<std::string, std::string> cases[] = {
      {noise, noise + " is damaged or is not an SQLite database."},
      {other, other + " is not a WhatsApp chat database (it has no chat table)."},
      {missing, missing + " is missing."},
  };
  int n = 0;
  for (const auto& [path, message] : cases) {
    try {
      // Each case gets its own working folder, so a copy left by the one before cannot be opened
      // in its place. The expected messages name the path the user gave, not the copy's.
      open_source(db_source(path), std::nullopt, dir / ("work" + std::to_string(++n)), {});
      ADD_FAILURE() << "opened " << path;
    } catch (const UserError& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

TEST(OpenSource, RefusesASourceThatRecognitionRefusedBeforeCreatingAnything) {
  TempDir dir;
  Source source = db_source(dir / "ChatStorage.sqlite");
  // No store exists at this path, so getting this text instead of the message about a missing file
  // shows that the refusal is looked at first.
  source.refusal = "The backup is damaged.";
  try {
    open_source(source, std::nullopt, dir / "work", {});
    ADD_FAILURE() << "opened a refused source";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "The backup is damaged.");
  }
  EXPECT_FALSE(fs::exists(dir / "work"));
}

// Backups and Android folders go to their own openers, which explain a folder without data.
TEST(OpenSource, ExplainsBackupAndAndroidFoldersWithoutADatabase) {
  TempDir dir;
  for (SourceKind kind : {SourceKind::backup, SourceKind::android}) {
    // Nothing exists at this path, so both openers meet a missing folder and must still answer
    // with a UserError.
    Source source = db_source(dir / "x");
    source.kind = kind;
    EXPECT_THROW(open_source(source, std::nullopt, dir / "work", {}), UserError)
        << source_kind_name(kind);
  }
}

}  // namespace
}  // namespace talvex
