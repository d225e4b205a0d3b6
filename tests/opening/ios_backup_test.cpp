/*
 * Checks that WhatsApp data opens from iOS backups, plain or encrypted, and that failures are
 * refused with exact messages. Helpers write small databases to a scratch folder, builders store
 * their bytes in a backup under file IDs, and the code under test copies or decrypts them into a
 * working folder. Tests then count rows, contacts, calls and media through the returned data, or
 * compare the text that refusal() catches. Where a backup is built, building comes first, any
 * snapshot of it next and the opening last, so a changed snapshot means that the opening wrote to
 * the backup.
 */
#include "opening/ios_backup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "opening/open_source.h"
#include "platform/errors.h"
#include "reading/ios_reader.h"
#include "sources/apps.h"
#include "sources/recognise.h"
#include "support/backup_builder.h"
#include "support/encrypted_backup_builder.h"
#include "support/ios_extras_builder.h"
#include "support/ios_schema_builder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::BackupBuilder;
using testing::BackupFileSpec;
using testing::EncryptedBackupOptions;
using testing::read_text;
using testing::TempDir;

const std::string WA = app_domain("whatsapp");
const std::string SMB = app_domain("business");
const std::string SAM = "15550001@s.whatsapp.net";
const std::string LINA = "15550002@s.whatsapp.net";
// The path as the tests pass it to resolve(). The backup lists the same file with "Message/" in
// front, so a lookup succeeds only if that prefix is added on the way.
const std::string PHOTO = "Media/15550001@s.whatsapp.net/a/b/IMG_0042.jpg";
const std::string PASSWORD = "correct horse 7261";
// These four texts are compared whole and in order with the progress messages, so a change of
// wording, down to the ellipsis character, fails the tests.
const std::string UNLOCKING = "Unlocking encrypted backup (this takes a few seconds) \u2026";
const std::string DECRYPTING = "Decrypting WhatsApp database \u2026";
const std::string READING = "Reading backup manifest \u2026";
const std::string COPYING = "Copying WhatsApp database out of the backup \u2026";

// The order matters to the test of copied times, which walks this list twice and expects the same
// number for a name both times. The call history has no companions here because the fixture writes
// it as a single file.
const std::vector<std::string> DATABASE_NAMES = {
    "ChatStorage.sqlite", "ChatStorage.sqlite-wal", "ChatStorage.sqlite-shm",
    "ContactsV2.sqlite",  "ContactsV2.sqlite-wal",  "ContactsV2.sqlite-shm",
    "CallHistory.sqlite"};

// An address book in WAL mode: Sam in the main file, Lina only in the log.
void write_live_contacts(const fs::path& file) {
  // Sam is written before the switch to WAL mode, which puts him in the main file; what is
  // inserted after the switch goes to the log.
  testing::write_contacts_db(file, {{{"ZFULLNAME", "Sam"}, {"ZPHONENUMBER", "+1 555 0001"}}});
  Database db = Database::open_readwrite(file);
  db.exec("PRAGMA journal_mode=WAL");
  // Without this SQLite could move the log's pages into the main file by itself once the log has
  // grown enough.
  db.exec("PRAGMA wal_autocheckpoint=0");
  int done = 0;
  // Closing the last connection normally checkpoints the log and deletes it. With this switch on,
  // "ContactsV2.sqlite-wal" outlives `db` and can be stored in the backup. SQLite writes the
  // resulting setting to `done`, which the next line checks.
  sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &done);
  ASSERT_TRUE(done);
  db.exec("INSERT INTO ZWAADDRESSBOOKCONTACT (ZFULLNAME, ZWHATSAPPID) VALUES ('Lina', '" + LINA +
          "')");
}

// The databases of one app as a backup stores them, by name. With `companions` the chat store
// keeps its rows only in "-wal", the address book holds Lina only in its log and a call history
// holds one call with Sam, so a reader that misses a file sees less; without, there is only
// "ChatStorage.sqlite".
std::map<std::string, std::string> app_databases(const fs::path& scratch, bool companions) {
  fs::create_directories(scratch);
  testing::IosSchema schema;
  // The schema is handed to the builder's constructor on the next line, so the WAL choice has to
  // be made before it.
  if (companions) schema.live_wal();
  testing::IosStoreBuilder store(scratch / "ChatStorage.sqlite", schema);
  // One chat with a text and a photo gives the two ZWAMESSAGE rows that the tests count. The
  // chat's last date equals the photo's, 7e8 + 1, and the call below follows at 7e8 + 2.
  auto chat = store.add_chat({{"ZCONTACTJID", SAM}, {"ZLASTMESSAGEDATE", 7e8 + 1}});
  store.add_message({{"ZCHATSESSION", chat}, {"ZMESSAGEDATE", 7e8}, {"ZTEXT", "hello"}});
  store.add_photo(chat, 7e8 + 1, PHOTO);
  store.finish();
  if (companions) {
    write_live_contacts(scratch / "ContactsV2.sqlite");
    testing::CallRow call;
    call.date = 7e8 + 2;
    call.incoming = true;
    call.duration = 61;
    call.creator_jid = SAM;
    call.participants = {SAM};
    testing::write_call_history(scratch / "CallHistory.sqlite", {call});
  }
  std::map<std::string, std::string> files;
  // A name without a file is left out of the map instead of getting empty contents, so without
  // companions the result has the single key "ChatStorage.sqlite".
  for (const std::string& name : DATABASE_NAMES) {
    if (fs::exists(scratch / name)) files[name] = read_text(scratch / name);
  }
  return files;
}

std::int64_t count_rows(const WhatsAppData& data, const std::string& table) {
  // A table name cannot be bound as a parameter, so it is joined into the text; callers pass
  // literals. count(*) without grouping yields exactly one row, even for an empty table, so one
  // step is enough.
  Statement st = data.conn.prepare("SELECT count(*) FROM " + table);
  st.step();
  return st.get_int(0);
}

// The calls the reader merges into the opened data's chats.
std::int64_t count_calls(WhatsAppData& data) {
  std::unique_ptr<ChatReader> reader = open_reader(data);
  // Each comparison below adds 0 or 1, so the sum is the number of call messages over all chats.
  std::int64_t calls = 0;
  for (const Chat& chat : reader->chats())
    for (const Message& m : load_messages(*reader, chat)) calls += m.kind == MessageKind::call;
  return calls;
}

Source backup_source(const fs::path& folder, bool encrypted, const std::string& app = "whatsapp") {
  Source s;
  s.kind = SourceKind::backup;
  s.path = folder;
  // This is the user's choice, not something read from the folder. The refusal tests set it to
  // false for an encrypted backup on purpose.
  s.encrypted = encrypted;
  s.app = app;
  return s;
}

// Records what the opening reports as progress. The callback holds a pointer to this object, so
// the object must stay in place and outlive each call that may still report.
struct Reports {
  std::vector<std::string> messages;
  bool any_fraction = false;
  Progress callback() {
    return [this](const std::string& m, std::optional<double> f) {
      messages.push_back(m);
      // Once set, the flag stays set: a single report with a fraction is enough, whatever follows
      // it.
      any_fraction = any_fraction || f.has_value();
    };
  }
};

// Every file below `folder` that holds `needle`.
std::vector<std::string> files_holding(const fs::path& folder, const std::string& needle) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // The search runs over raw bytes, so it also finds text inside database files. An empty needle
    // would match every file, which is why callers must not pass one.
    if (entry.is_regular_file() && read_text(entry.path()).find(needle) != std::string::npos)
      found.push_back(entry.path().string());
  }
  return found;
}

// The message of the UserError that opening throws, or a failure.
std::string refusal(const Source& source, const std::optional<std::string>& password,
                    const fs::path& work, Reports* reports = nullptr) {
  // Handlers are tried in order: a UserError gives its bare text, and any other std::exception
  // gets a prefix, so a test can tell a message meant for the user from an internal failure. The
  // opened data is dropped at once, since only the outcome counts.
  try {
    open_ios_backup(source, password, work, reports ? reports->callback() : Progress{});
  } catch (const UserError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("not a user error: ") + e.what();
  }
  return "opened";
}

std::vector<BackupFileSpec> encrypted_files(const std::map<std::string, std::string>& dbs,
                                            const std::string& domain = WA) {
  // Turns the map of database names and bytes into file specs of one domain and adds the photo.
  // The keys are used as relative paths, so the databases lie at the root of the domain.
  std::vector<BackupFileSpec> files;
  for (const auto& [name, bytes] : dbs)
    files.push_back({.domain = domain, .relative_path = name, .contents = bytes});
  files.push_back({.domain = domain, .relative_path = "Message/" + PHOTO, .contents = "jpeg!"});
  return files;
}

// Fixture for unencrypted backups. The working folder is only named here, not created, so a test
// that opens a backup makes it first.
class PlainBackup : public ::testing::Test {
 protected:
  // A backup holding the app's databases and the photo; returns the file IDs by name.
  std::map<std::string, std::string> build(
      bool companions, testing::StoredLayout layout = testing::StoredLayout::two_level) {
    BackupBuilder b(backup_, layout);
    std::map<std::string, std::string> ids;
    for (const auto& [name, bytes] : app_databases(dir_ / "scratch", companions))
      ids[name] = b.add_file(WA, name, bytes);
    b.add_folder(WA, "Message");
    // The key "photo" stands beside the database names in the same map and clashes with none of
    // them.
    ids["photo"] = b.add_file(WA, "Message/" + PHOTO, "jpeg!");
    return ids;
  }

  // Members are initialised in the order of declaration, so `dir_` has to stay first: both paths
  // below are derived from it. It is also destroyed last.
  TempDir dir_;
  fs::path backup_ = dir_ / "backup";
  fs::path work_ = dir_ / "work";
};

TEST_F(PlainBackup, CopiesTheDatabasesPrivatelyWithTimesAndFindsMediaByIndex) {
  std::map<std::string, std::string> ids = build(true);
  // A second builder on the finished backup, used only to turn file IDs into stored paths.
  BackupBuilder b(backup_);
  long long when = 1600000000;
  for (const std::string& name : DATABASE_NAMES) {
    ASSERT_TRUE(ids.count(name)) << name;
    fs::path stored = b.stored_path(ids[name]);
    // The stored files get a mode with group read, so the check of the copies' permissions further
    // down does not pass merely because the source mode was already private.
    fs::permissions(stored, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                    fs::perm_options::replace);
    // Each file gets its own time: the first name 1600000001, the seventh 1600000007. A copy that
    // took the time of another file, or the current time, would show.
    testing::set_mtime(stored, ++when);
  }
  // Taken after the modes and times were changed, so that the fixture's own edits do not count as
  // differences.
  auto before = testing::snapshot_tree(backup_);
  fs::create_directories(work_);
  Reports reports;
  WhatsAppData data =
      open_source(backup_source(backup_, false), std::nullopt, work_, reports.callback());

  EXPECT_EQ(reports.messages, (std::vector<std::string>{READING, COPYING}));
  EXPECT_FALSE(reports.any_fraction);
  EXPECT_EQ(data.db_path, work_ / "ChatStorage.sqlite");
  EXPECT_EQ(data.platform, DataPlatform::ios);
  EXPECT_EQ(count_rows(data, "ZWAMESSAGE"), 2) << "the rows live only in the copied log";
  EXPECT_EQ(data.contacts.at(SAM), "Sam");
  EXPECT_EQ(data.contacts.at(LINA), "Lina") << "the address book's log was copied";
  EXPECT_EQ(data.call_history, work_ / "CallHistory.sqlite");
  EXPECT_EQ(count_calls(data), 1);
  // Starts the count again so that the second walk gives each name the time it was given above.
  when = 1600000000;
  for (const std::string& name : DATABASE_NAMES) {
    ASSERT_TRUE(fs::exists(work_ / name)) << name;
    EXPECT_EQ(fs::status(work_ / name).permissions(), testing::working_copy_perms()) << name;
    // Raised before the skip below, because a skipped name has used up a number too:
    // "ChatStorage.sqlite-shm" is 1600000003, so "ContactsV2.sqlite" must be 1600000004.
    ++when;
    // The engine keeps its shared-memory index up to date, so that file's time may move.
    if (name.ends_with("-shm")) continue;
    EXPECT_EQ(testing::mtime_seconds(work_ / name), when) << name;
  }
  // For a plain backup the media path points into the backup itself; nothing is copied to the
  // working folder.
  EXPECT_EQ(data.media->resolve(PHOTO), b.stored_path(ids["photo"]));
  EXPECT_EQ(data.media->resolve("Media/other.jpg"), std::nullopt);
  // Closed before the comparison, so anything that closing might write beside the stored files is
  // covered as well.
  data.close();
  EXPECT_EQ(testing::snapshot_tree(backup_), before);
}

TEST_F(PlainBackup, SeesRowsThatLiveOnlyInTheManifestsLogAndWritesNothingBesideIt) {
  BackupBuilder b(backup_);
  // Set before any file is added, so that all the rows added afterwards stay in the log.
  b.keep_rows_in_log();
  std::map<std::string, std::string> ids;
  for (const auto& [name, bytes] : app_databases(dir_ / "scratch", false))
    ids[name] = b.add_file(WA, name, bytes);
  ids["photo"] = b.add_file(WA, "Message/" + PHOTO, "jpeg!");
  const fs::path log = backup_ / "Manifest.db-wal";
  ASSERT_GT(fs::file_size(log), 0u);
  // SQLite normally creates this index file when it opens a WAL database. Its absence now,
  // together with the snapshot below, shows whether the opening worked on the backup's own
  // manifest.
  ASSERT_FALSE(fs::exists(backup_ / "Manifest.db-shm"));
  {
    // An immutable opening ignores the log, so it sees the table without its rows. A reader that
    // took this short cut would find no files at all. The block closes the connection before the
    // snapshot is taken.
    Database in_place = Database::open_immutable(b.manifest_db());
    Statement rows = in_place.prepare("SELECT count(*) FROM Files");
    ASSERT_TRUE(rows.step());
    ASSERT_EQ(rows.get_int(0), 0) << "the fixture keeps every row in the log";
  }
  // The bytes of both files are kept as well, so the check of their contents does not rest on what
  // the snapshot records.
  const std::string manifest_bytes = read_text(b.manifest_db()), log_bytes = read_text(log);
  const auto before = testing::snapshot_tree(backup_);

  fs::create_directories(work_);
  WhatsAppData data = open_source(backup_source(backup_, false), std::nullopt, work_, {});
  EXPECT_EQ(count_rows(data, "ZWAMESSAGE"), 2);
  EXPECT_EQ(data.media->resolve(PHOTO), b.stored_path(ids["photo"]));
  EXPECT_FALSE(fs::exists(work_ / "Manifest.db")) << "the private copy goes once it is read";
  data.close();

  EXPECT_EQ(testing::snapshot_tree(backup_), before);
  EXPECT_EQ(read_text(b.manifest_db()), manifest_bytes);
  EXPECT_EQ(read_text(log), log_bytes);
}

TEST_F(PlainBackup, OpensFromTheChatDatabaseAloneWithoutContacts) {
  // Without companions the backup lists just the chat store and the photo. The address book and
  // the call history are optional: their absence gives empty results, not an error.
  build(false);
  fs::create_directories(work_);
  WhatsAppData data = open_ios_backup(backup_source(backup_, false), std::nullopt, work_, {});
  EXPECT_EQ(count_rows(data, "ZWAMESSAGE"), 2);
  EXPECT_TRUE(data.contacts.empty());
  EXPECT_FALSE(fs::exists(work_ / "ContactsV2.sqlite"));
  EXPECT_FALSE(fs::exists(work_ / "ChatStorage.sqlite-wal"));
  EXPECT_TRUE(data.call_history.empty());
  EXPECT_EQ(count_calls(data), 0);
}

TEST_F(PlainBackup, FindsDatabasesAndMediaInTheFlatLayoutOfOldBackups) {
  std::map<std::string, std::string> ids = build(true, testing::StoredLayout::flat);
  // Guards the fixture: in the flat layout the file lies directly in the backup folder, not in a
  // subfolder named after the first two characters of its ID.
  ASSERT_TRUE(fs::is_regular_file(backup_ / ids["ChatStorage.sqlite"]));
  fs::create_directories(work_);
  WhatsAppData data = open_ios_backup(backup_source(backup_, false), std::nullopt, work_, {});
  EXPECT_EQ(count_rows(data, "ZWAMESSAGE"), 2);
  EXPECT_EQ(data.contacts.at(LINA), "Lina");
  EXPECT_EQ(data.media->resolve(PHOTO), backup_ / ids["photo"]);
}

TEST_F(PlainBackup, ReadsOnlyPlainFilesOfTheChosenDomainAndTheLastListedRowWins) {
  std::map<std::string, std::string> dbs = app_databases(dir_ / "scratch", true);
  BackupBuilder b(backup_);
  b.add_file(SMB, "ChatStorage.sqlite", "the other app's store");
  // The same domain and path as the `newest` row below, but under the ID that the builder gives
  // it. Its contents are no database, so picking this row would break the opening.
  b.add_file(WA, "ChatStorage.sqlite", "an older copy listed first");
  // Rows under IDs of our choosing, each with a stored file, so that only the rules of the
  // index keep them out.
  auto stored_row = [&](const std::string& id, const std::string& path, int flags,
                        const std::string& bytes) {
    b.add_row(id, WA, path, flags);
    testing::write_text(b.stored_path(id), bytes);
  };
  const std::string newest = "f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0";
  // The number before the bytes is the row's kind: 1 passes as a file, while 4, a link, and 2, a
  // folder, must stay out of the index although their stored files exist.
  stored_row(newest, "ChatStorage.sqlite", 1, dbs["ChatStorage.sqlite"]);
  stored_row("a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1", "ChatStorage.sqlite-wal", 1,
             dbs["ChatStorage.sqlite-wal"]);
  stored_row("b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2", "ContactsV2.sqlite", 4,
             dbs["ContactsV2.sqlite"]);
  stored_row("c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3", "Message/" + PHOTO, 2, "jpeg!");

  ManifestIndex index = read_manifest_index(b.manifest_db(), WA, dir_.path());
  // Compared as a whole: two entries out of six rows. The other app's row, the older copy, the
  // link and the folder are all gone.
  EXPECT_EQ(index, (ManifestIndex{
                       {"ChatStorage.sqlite", newest},
                       {"ChatStorage.sqlite-wal", "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1"}}));

  fs::create_directories(work_);
  WhatsAppData data = open_ios_backup(backup_source(backup_, false), std::nullopt, work_, {});
  EXPECT_TRUE(read_text(work_ / "ChatStorage.sqlite") == dbs["ChatStorage.sqlite"]);
  // The rows live in the "-wal" file, so a count of 2 also proves that the log was found through
  // its own row.
  EXPECT_EQ(count_rows(data, "ZWAMESSAGE"), 2);
  EXPECT_EQ(data.media->resolve(PHOTO), std::nullopt) << "a folder row is no file";
  EXPECT_FALSE(fs::exists(work_ / "ContactsV2.sqlite")) << "a link row is no file";
  EXPECT_TRUE(data.contacts.empty());
}

TEST_F(PlainBackup, TakesTheDomainAsAValueNotAsSql) {
  BackupBuilder b(backup_);
  // Neither domain equals WA: one is a piece of SQL, the other merely begins with WA. The first
  // lookup below must therefore find nothing, and the second must find the odd name taken
  // literally.
  b.add_file("x' OR '1'='1", "ChatStorage.sqlite", "x");
  b.add_file(WA + "%", "ChatStorage.sqlite", "x");
  EXPECT_TRUE(read_manifest_index(b.manifest_db(), WA, dir_.path()).empty());
  EXPECT_EQ(read_manifest_index(b.manifest_db(), "x' OR '1'='1", dir_.path()).size(), 1u);
}

TEST_F(PlainBackup, SaysWhichAppIsMissingWithItsOwnLabel) {
  BackupBuilder b(backup_);
  b.add_file(WA, "ChatStorage.sqlite", "x");
  // The business domain does exist in this backup, but a file of the right name in a subfolder
  // does not count as the app's database.
  b.add_file(SMB, "Message/ChatStorage.sqlite", "not at the root of the domain");
  TempDir other;
  // The reverse case: only the business app is present. The builder is a temporary, and the folder
  // it filled stays until `other` goes out of scope.
  BackupBuilder(other.path()).add_file(SMB, "ChatStorage.sqlite", "x");
  fs::create_directories(work_);
  EXPECT_EQ(refusal(backup_source(backup_, false, "business"), std::nullopt, work_),
            "This backup does not contain WhatsApp Business data.");
  EXPECT_EQ(refusal(backup_source(other.path(), false, "whatsapp"), std::nullopt, work_),
            "This backup does not contain WhatsApp data.");
}

TEST_F(PlainBackup, FlagsTheChatDatabaseAsMissingWhenTheListedFileIsNotStored) {
  std::map<std::string, std::string> ids = build(false);
  // The manifest still lists the file, so this is not the case of an app that is absent from the
  // backup; the failure shows only when the file itself is needed.
  fs::remove(BackupBuilder(backup_).stored_path(ids["ChatStorage.sqlite"]));
  fs::create_directories(work_);
  // Caught by hand because the test looks at the kind of problem the exception carries, not just
  // at its type.
  try {
    open_ios_backup(backup_source(backup_, false), std::nullopt, work_, {});
    ADD_FAILURE() << "opened a backup without its chat database";
  } catch (const ChatDatabaseError& e) {
    EXPECT_EQ(e.problem(), ChatDatabaseError::Problem::missing) << e.what();
  }
}

// One refusal: how the backup is built, how it is opened, and the message expected ("<folder>"
// stands for the backup folder).
struct RefusalCase {
  // Names the case in failure output; every case runs through the same loop.
  std::string what;
  std::function<void(const fs::path& backup, const fs::path& scratch)> build;
  // How the backup is opened, not how it was built; one case builds an encrypted backup and opens
  // it as plain.
  bool encrypted;
  // No value means that no password was given, which is kept apart from an empty one; both must
  // lead to the same refusal.
  std::optional<std::string> password;
  std::string message;
};

// Objects of one source file are initialised from top to bottom, so this has to stay below
// PASSWORD, which it copies.
const EncryptedBackupOptions LOCKED{.password = PASSWORD};

void encrypted_without_manifest(const fs::path& backup, const fs::path& scratch) {
  write_encrypted_backup(backup, LOCKED, encrypted_files(app_databases(scratch, false)));
  fs::remove(backup / "Manifest.db");
}

void encrypted_only_business(const fs::path& backup, const fs::path& scratch) {
  write_encrypted_backup(backup, LOCKED, encrypted_files(app_databases(scratch, false), SMB));
}

// Without readable key material the reader could not even start: a refusal that comes first
// proves that no unlocking was tried.
void encrypted_with_broken_keybag(const fs::path& backup, const fs::path& scratch) {
  encrypted_only_business(backup, scratch);
  testing::set_manifest_plist_data(backup, "BackupKeyBag", "garbage");
}

const std::string PASSWORD_MESSAGE = "This backup is encrypted. Please enter the backup password.";
const std::string NOT_CONTAINED = "This backup does not contain WhatsApp data.";
// One text serves a damaged manifest, one without the expected table and an encrypted one chosen
// as plain, so it has to mention the password as a possibility.
const std::string UNREADABLE =
    "Manifest.db could not be read. If this backup is encrypted, choose it as encrypted and "
    "enter the backup password.";

// Several cases have two faults at once, and the message shows which check ran first: an old
// manifest, then a missing one, then an absent password, then a wrong one, then a missing app. For
// example, a wrong password on a business-only backup gives "Wrong backup password.", not the text
// about missing data.
TEST(IosBackupRefusals, EachFailureHasItsMessageInTheCheckOrder) {
  const std::vector<RefusalCase> cases = {
      {"iOS 9 manifest",
       [](const fs::path& b, const fs::path&) { testing::write_text(b / "Manifest.mbdb", "mbdb"); },
       false, std::nullopt,
       "This backup is from iOS 9 or older (Manifest.mbdb) and is not supported."},
      {"no manifest", [](const fs::path& b, const fs::path&) { fs::create_directories(b); }, false,
       std::nullopt, "No Manifest.db found in <folder>."},
      {"manifest that is no database",
       [](const fs::path& b, const fs::path&) {
         // A file filled with one repeated letter has no SQLite header, so reading it as a
         // database fails.
         testing::write_text(b / "Manifest.db", std::string(4096, '\x5a'));
       },
       false, std::nullopt, UNREADABLE},
      {"manifest without Files",
       [](const fs::path& b, const fs::path&) {
         fs::create_directories(b);
         // A valid database that merely lacks the table. The connection is a temporary and closes
         // at the end of the statement, before the snapshot.
         Database::open_readwrite(b / "Manifest.db").exec("CREATE TABLE Other (x)");
       },
       false, std::nullopt, UNREADABLE},
      {"encrypted manifest chosen as plain",
       [](const fs::path& b, const fs::path& s) {
         write_encrypted_backup(b, LOCKED, encrypted_files(app_databases(s, false)));
       },
       false, std::nullopt, UNREADABLE},
      {"plain without the app",
       [](const fs::path& b, const fs::path&) { BackupBuilder(b).add_file(SMB, "x", "x"); }, false,
       std::nullopt, NOT_CONTAINED},
      {"encrypted, manifest before password", encrypted_without_manifest, true, std::nullopt,
       "No Manifest.db found in <folder>."},
      {"encrypted, iOS 9 manifest before password",
       [](const fs::path& b, const fs::path& s) {
         // Leaves the backup without Manifest.db, so both manifest faults apply. The right
         // password is supplied too, which shows that the old format is refused regardless of it.
         encrypted_without_manifest(b, s);
         testing::write_text(b / "Manifest.mbdb", "mbdb");
       },
       true, std::string(PASSWORD),
       "This backup is from iOS 9 or older (Manifest.mbdb) and is not supported."},
      {"encrypted, no password", encrypted_with_broken_keybag, true, std::nullopt,
       PASSWORD_MESSAGE},
      {"encrypted, empty password", encrypted_with_broken_keybag, true, std::string(),
       PASSWORD_MESSAGE},
      {"encrypted, password correct before database present", encrypted_only_business, true,
       std::string("wrong"), "Wrong backup password."},
      {"encrypted, password that differs only in case", encrypted_only_business, true,
       std::string("CORRECT HORSE 7261"), "Wrong backup password."},
      {"encrypted without the app", encrypted_only_business, true, std::string(PASSWORD),
       NOT_CONTAINED},
  };
  for (const RefusalCase& c : cases) {
    // A fresh folder for each case, so nothing left in a working folder by one case can affect the
    // next.
    TempDir dir;
    fs::path backup = dir / "backup";
    c.build(backup, dir / "scratch");
    fs::create_directories(dir / "work");
    auto before = testing::snapshot_tree(backup);
    std::string expected = c.message;
    // 8 is the length of "<folder>". The real path is known only here, because the temporary
    // folder is made inside the loop; messages without the marker stay as they are.
    if (auto at = expected.find("<folder>"); at != std::string::npos)
      expected.replace(at, 8, backup.string());
    EXPECT_EQ(refusal(backup_source(backup, c.encrypted), c.password, dir / "work"), expected)
        << c.what;
    // An empty password is skipped, since an empty needle would be found in every file.
    if (c.password && !c.password->empty()) {
      EXPECT_TRUE(files_holding(dir / "work", *c.password).empty()) << c.what;
    }
    EXPECT_EQ(testing::snapshot_tree(backup), before) << c.what;
  }
}

TEST(IosBackupRefusals, AnEncryptedBackupWithoutPasswordStartsNoUnlocking) {
  TempDir dir;
  encrypted_with_broken_keybag(dir / "backup", dir / "scratch");
  fs::create_directories(dir / "work");
  // Runs once with no password and once with an empty one.
  for (const std::optional<std::string>& password : {std::optional<std::string>(), {""}}) {
    Reports reports;
    EXPECT_EQ(refusal(backup_source(dir / "backup", true), password, dir / "work", &reports),
              PASSWORD_MESSAGE);
    // The streamed text is evaluated only if the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(reports.messages.empty()) << reports.messages.front();
  }
  // Shows that both refusals came before anything was extracted.
  EXPECT_TRUE(fs::is_empty(dir / "work"));
  // With a password the same backup does reach the reader, which refuses its keybag.
  EXPECT_EQ(refusal(backup_source(dir / "backup", true), PASSWORD, dir / "work"),
            "not a user error: The backup keybag is damaged: it has no salt or no iteration count");
}

TEST(IosBackupRefusals, PassesOtherReaderFailuresOnUnchanged) {
  TempDir dir;
  std::map<std::string, std::string> dbs = app_databases(dir / "scratch", false);
  write_encrypted_backup(dir / "a", LOCKED, encrypted_files(dbs));
  // Backup "a" lacks its property list, while backup "b" below is whole except for the stored chat
  // database. Neither failure is one the user could mend by another choice or password.
  fs::remove(dir / "a" / "Manifest.plist");
  write_encrypted_backup(dir / "b", LOCKED, encrypted_files(dbs));
  std::string id = testing::backup_file_id(WA, "ChatStorage.sqlite");
  // Stored files lie in a subfolder named after the first two characters of their ID.
  fs::remove(dir / "b" / id.substr(0, 2) / id);
  for (const char* name : {"a", "b"}) {
    fs::path work = dir / (std::string("work-") + name);
    fs::create_directories(work);
    // Searching backwards from position 0 can match only at the start, so the result is 0 exactly
    // when the text begins with the prefix. The words after it are left open.
    EXPECT_EQ(refusal(backup_source(dir / name, true), PASSWORD, work).rfind("not a user error", 0),
              0u)
        << name;
  }
}

// Fixture for encrypted backups. build() must run before open(): it writes the backup and also
// creates the working folder. open() always uses PASSWORD, so options passed to build() have to
// keep that password.
class EncryptedIosBackup : public ::testing::Test {
 protected:
  void build(std::vector<BackupFileSpec> files, const EncryptedBackupOptions& options = LOCKED) {
    write_encrypted_backup(backup_, options, files);
    fs::create_directories(work_);
  }

  WhatsAppData open(Reports* reports = nullptr) {
    return open_source(backup_source(backup_, true), PASSWORD, work_,
                       reports ? reports->callback() : Progress{});
  }

  TempDir dir_;
  fs::path backup_ = dir_ / "backup";
  fs::path work_ = dir_ / "work";
};

TEST_F(EncryptedIosBackup, DecryptsTheDatabasesAndLaterEachMediaFileOnDemand) {
  std::map<std::string, std::string> dbs = app_databases(dir_ / "scratch", true);
  std::vector<BackupFileSpec> files = encrypted_files(dbs);
  // Two decoys with the same file name, one in the other app's domain and one in a subfolder of
  // the right domain. If either were taken, the comparison of bytes below would fail.
  files.push_back({.domain = SMB, .relative_path = "ChatStorage.sqlite", .contents = "other app"});
  files.push_back({.domain = WA, .relative_path = "Library/ChatStorage.sqlite", .contents = "x"});
  build(files);
  auto before = testing::snapshot_tree(backup_);
  Reports reports;
  WhatsAppData data = open(&reports);

  EXPECT_EQ(reports.messages, (std::vector<std::string>{UNLOCKING, DECRYPTING}));
  EXPECT_FALSE(reports.any_fraction);
  for (const std::string& name : DATABASE_NAMES) {
    ASSERT_TRUE(fs::is_regular_file(work_ / name)) << name;
    // The engine may rewrite its shared-memory index on opening; every other file is as stored.
    if (!name.ends_with("-shm")) {
      EXPECT_TRUE(read_text(work_ / name) == dbs[name]) << name;
    }
  }
  EXPECT_EQ(count_rows(data, "ZWAMESSAGE"), 2) << "the rows live only in the decrypted log";
  EXPECT_EQ(data.contacts.at(SAM), "Sam");
  EXPECT_EQ(data.contacts.at(LINA), "Lina");
  // The call is with Sam, who already has a chat, so it adds no second one.
  EXPECT_EQ(open_reader(data)->chats().size(), 1u);
  EXPECT_EQ(data.call_history, work_ / "CallHistory.sqlite");
  EXPECT_EQ(count_calls(data), 1);

  // Has to be checked before resolve() is called, because that call is what decrypts the photo
  // into this folder.
  EXPECT_FALSE(fs::exists(work_ / "Message")) << "media wait until they are asked for";
  EXPECT_EQ(data.media->resolve(PHOTO), work_ / "Message" / PHOTO);
  EXPECT_EQ(read_text(work_ / "Message" / PHOTO), "jpeg!");
  EXPECT_EQ(data.media->resolve("Media/none.jpg"), std::nullopt);
  EXPECT_TRUE(files_holding(work_, PASSWORD).empty());
  data.close();
  EXPECT_EQ(testing::snapshot_tree(backup_), before);
}

TEST_F(EncryptedIosBackup, OpensWithoutContactsWhenTheirExtractionFails) {
  std::map<std::string, std::string> dbs = app_databases(dir_ / "scratch", true);
  build(encrypted_files(dbs));
  std::string id = testing::backup_file_id(WA, "ContactsV2.sqlite-wal");
  // Only the address book's log is removed; its main file could still be decrypted. Sam alone
  // would then look like a complete list, so the test expects no contacts at all.
  fs::remove(backup_ / id.substr(0, 2) / id);
  WhatsAppData data = open();
  EXPECT_EQ(count_rows(data, "ZWAMESSAGE"), 2);
  EXPECT_TRUE(data.contacts.empty());
  EXPECT_FALSE(fs::exists(work_ / "ContactsV2.sqlite")) << "a partial address book is dropped";
  EXPECT_EQ(data.media->resolve(PHOTO), work_ / "Message" / PHOTO);
}

TEST_F(EncryptedIosBackup, OpensWithoutCallsWhenTheHistoryCannotBeDecrypted) {
  std::map<std::string, std::string> dbs = app_databases(dir_ / "scratch", true);
  build(encrypted_files(dbs));
  std::string id = testing::backup_file_id(WA, "CallHistory.sqlite");
  // Unlike the chat database, the call history may fail to decrypt without ending the opening.
  fs::remove(backup_ / id.substr(0, 2) / id);
  WhatsAppData data = open();
  EXPECT_EQ(count_rows(data, "ZWAMESSAGE"), 2);
  EXPECT_EQ(data.contacts.at(LINA), "Lina") << "the address book is not affected";
  EXPECT_FALSE(fs::exists(work_ / "CallHistory.sqlite"));
  EXPECT_TRUE(data.call_history.empty());
  EXPECT_EQ(count_calls(data), 0);
}

TEST_F(EncryptedIosBackup, OpensTheBusinessAppFromItsOwnDomain) {
  std::map<std::string, std::string> dbs = app_databases(dir_ / "scratch", false);
  std::vector<BackupFileSpec> files = encrypted_files(dbs, SMB);
  // The decoy is now in the other domain: a fixed WhatsApp domain would pick up these few bytes
  // instead of the real store.
  files.push_back({.domain = WA, .relative_path = "ChatStorage.sqlite", .contents = "other app"});
  build(files);
  WhatsAppData data = open_source(backup_source(backup_, true, "business"), PASSWORD, work_, {});
  EXPECT_EQ(count_rows(data, "ZWAMESSAGE"), 2);
  EXPECT_TRUE(data.contacts.empty());
  EXPECT_EQ(data.media->resolve(PHOTO), work_ / "Message" / PHOTO);
}

// A stop heard while a database is decrypted ends the decryption there, not once the file is
// whole, and leaves no part of that database in the working folder: the chat database, which
// the opening needs, and the address book, which it could do without.
TEST_F(EncryptedIosBackup, AStopWhileADatabaseIsDecryptedEndsItAndLeavesNoPartOfIt) {
  for (const std::string name : {"ChatStorage.sqlite", "ContactsV2.sqlite"}) {
    // Removes the temporary folder itself, with all that the previous round left. The builders
    // create the folders they need again.
    fs::remove_all(dir_.path());
    build(encrypted_files(app_databases(dir_ / "scratch", true)));
    // Sparse ciphertext of many pieces: the decryption does not check what it decrypts.
    const std::string id = testing::backup_file_id(WA, name);
    // Grows the stored file to 64 MiB, 67,108,864 bytes. The size makes the decryption long enough
    // for the stop check to be asked while the output is partly written.
    fs::resize_file(backup_ / id.substr(0, 2) / id, std::uintmax_t{64} << 20);
    bool during = false;
    // Asks for a stop as soon as the partial file holds at least one byte, and keeps asking from
    // then on.
    const CancelCheck stop = [&] {
      std::error_code ec;
      const fs::path partial = work_ / (name + ".talvex-partial");
      // The calls taking `ec` do not throw if the file vanishes between the two questions. A
      // failed file_size returns the largest value, which is above 0, so the error has to be
      // checked as well.
      during = during || (fs::exists(partial, ec) && fs::file_size(partial, ec) > 0 && !ec);
      return during;
    };
    // Holds for the address book too: its other failures are tolerated, but a stop must not be
    // swallowed with them.
    EXPECT_THROW(open_ios_backup(backup_source(backup_, true), PASSWORD, work_, {}, stop), Stopped)
        << name;
    // Without this the test could pass on a stop that never saw a partly written file.
    EXPECT_TRUE(during) << name;
    for (const char* ending : {"", "-wal", "-shm", ".talvex-partial"})
      EXPECT_FALSE(fs::exists(work_ / (name + ending))) << name << ending;
  }
}

TEST(IosBackupRealistic, UnlocksABackupWithTheIterationCountsOfRealPhones) {
  TempDir dir;
  // LOCKED leaves both counts at the builder's defaults; here they are set explicitly, so the
  // whole key derivation runs at this cost.
  write_encrypted_backup(dir / "backup",
                         {.password = PASSWORD, .dp_iterations = 10'000'000, .iterations = 10'000},
                         encrypted_files(app_databases(dir / "scratch", false)));
  fs::create_directories(dir / "work");
  WhatsAppData data =
      open_ios_backup(backup_source(dir / "backup", true), PASSWORD, dir / "work", {});
  EXPECT_EQ(count_rows(data, "ZWAMESSAGE"), 2);
  EXPECT_EQ(data.media->resolve(PHOTO), dir / "work" / "Message" / PHOTO);
}

// The root folder comes from the build as a macro. The samples may be absent, in which case the
// tests below are skipped instead of failing.
const fs::path REAL = fs::path(TALVEX_SHARED_DIR) / "samples" / "real";

TEST(IosBackupSample, OpensTheIos14BackupInPlaceAndListsItsChats) {
  fs::path folder = REAL / "ios14-backup-standins";
  if (!fs::is_directory(folder)) GTEST_SKIP() << "sample folder " << folder << " is absent";
  auto before = testing::snapshot_tree(folder);
  // The source comes from the recogniser here, not from backup_source(), so its choice of kind,
  // app and encryption is tested along with the opening.
  std::optional<Source> source = describe_backup(folder);
  ASSERT_TRUE(source);
  TempDir dir;
  {
    // The working folder has not been created at this point, unlike in the other tests, so the
    // opening has to manage without it.
    WhatsAppData data = open_source(*source, std::nullopt, dir / "work", {});
    EXPECT_FALSE(data.contacts.empty());
    std::vector<Chat> chats = open_reader(data)->chats();
    EXPECT_EQ(chats.size(), 2u);
    // The index is not part of the general media interface, so the concrete type is needed; a null
    // result would mean that another kind of media source was chosen.
    auto* media = dynamic_cast<PlainBackupMedia*>(data.media.get());
    ASSERT_NE(media, nullptr);
    EXPECT_TRUE(media->index().count("ChatStorage.sqlite"));
    // The manifest lists the media folders, which are not files.
    EXPECT_FALSE(media->index().count("Message/Media"));
    EXPECT_EQ(data.media->resolve("Media"), std::nullopt);
    data.close();
  }
  EXPECT_EQ(testing::snapshot_tree(folder), before);
}

TEST(IosBackupSample, SaysThatTheBackupWithoutWhatsAppHoldsNone) {
  fs::path folder = REAL / "ios-backup-without-whatsapp";
  if (!fs::is_directory(folder)) GTEST_SKIP() << "sample folder " << folder << " is absent";
  auto before = testing::snapshot_tree(folder);
  std::optional<Source> source = describe_backup(folder);
  ASSERT_TRUE(source);
  TempDir dir;
  fs::create_directories(dir / "work");
  EXPECT_EQ(refusal(*source, std::nullopt, dir / "work"), NOT_CONTAINED);
  // The same source is pointed at the other app, so only the label in the message may differ.
  source->app = "business";
  EXPECT_EQ(refusal(*source, std::nullopt, dir / "work"),
            "This backup does not contain WhatsApp Business data.");
  EXPECT_EQ(testing::snapshot_tree(folder), before);
}

}  // namespace
}  // namespace talvex
