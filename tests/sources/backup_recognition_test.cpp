/*
 * Builds iPhone backup folders, good and damaged, and checks what is recognised in them.
 * describe_backup takes name, model, date and encryption from the property lists and falls back to
 * the folder name or "unknown", while backup_apps queries Manifest.db for the chat databases it
 * lists. An absent app list means the manifest gave no answer, and an empty one means it was read
 * and held no known app; many checks turn on that difference. Recognition must also leave the
 * backup folder as it was. The last test covers backup_in_folder, which chooses among a folder,
 * its sub-backups and a bare store.
 */
#include <gtest/gtest.h>

#include "platform/files.h"
#include "sources/apps.h"
#include "sources/recognise.h"
#include "sources/sqlite.h"
#include "support/backup_builder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using testing::BackupBuilder;
using testing::InfoPlistFields;
using testing::ManifestPlistFields;
using testing::PlistFormat;
using testing::PlistValue;
using testing::TempDir;
using Keys = std::vector<std::string>;

// Domains come from the APPS table, so the fixtures use the same strings as the table. The tests
// rely on WhatsApp being entry 0 and the business app entry 1.
const std::string WA = std::string(APPS[0].domain);
const std::string WB = std::string(APPS[1].domain);

// 2024-05-01 09:30:59 and 2023-01-02 03:04:05 UTC.
constexpr double MAY_2024 = 1714555859;
constexpr double JAN_2023 = 1672628645;

// Dereferences the conversion's optional unchecked, so it is meant for values known to convert,
// such as the two constants above.
DateTime utc(double unix_seconds) { return *DateTime::utc_from_unix(unix_seconds); }

// Info.plist alone does not make a backup, and a folder named Manifest.db does not count as the
// manifest file. A path that does not exist gives an empty result too, without an exception.
TEST(DescribeBackup, IgnoresFoldersWithoutAManifest) {
  TempDir dir;
  BackupBuilder only_info(dir / "only-info");
  only_info.write_info_plist({.device_name = "X", .product_name = {}, .last_backup_date = {}});
  fs::create_directories(dir / "manifest-is-a-folder" / "Manifest.db");
  fs::create_directories(dir / "empty");
  for (const char* name : {"only-info", "manifest-is-a-folder", "empty", "missing"}) {
    EXPECT_FALSE(describe_backup(dir / name)) << name;
  }
}

TEST(DescribeBackup, LabelsAManifestDbWithoutPropertyListsByTheFolderName) {
  TempDir dir;
  BackupBuilder backup(dir / "00008030-001A");
  backup.create_manifest_db();
  auto source = describe_backup(backup.folder());
  ASSERT_TRUE(source);
  EXPECT_EQ(source->kind, SourceKind::backup);
  EXPECT_EQ(source->path, backup.folder());
  EXPECT_EQ(source->label, "iPhone backup: 00008030-001A — date unknown — not encrypted");
  EXPECT_EQ(source->device, "00008030-001A");
  EXPECT_FALSE(source->backup_date);
  EXPECT_FALSE(source->encrypted);
  EXPECT_FALSE(source->media_root);
  EXPECT_EQ(source->app, "whatsapp");
  // Empty but present: the manifest could be queried and lists no chat database.
  EXPECT_EQ(source->apps, Keys{});
}

// Manifest.plist is enough for recognition, and its product type stands in for the model name.
TEST(DescribeBackup, RecognisesAnOldBackupWithOnlyManifestPlist) {
  TempDir dir;
  BackupBuilder backup(dir / "old");
  backup.write_manifest_plist({.encrypted = false,
                               .date = JAN_2023,
                               .device_name = "Old Phone",
                               .product_type = "iPhone5,2"});
  auto source = describe_backup(backup.folder());
  ASSERT_TRUE(source);
  EXPECT_EQ(source->label,
            "iPhone backup: Old Phone (iPhone5,2) — 2023-01-02 03:04 — not encrypted");
  // Without Manifest.db nothing says which apps are inside.
  EXPECT_FALSE(source->apps);
}

TEST(DescribeBackup, PrefersInfoPlistAndKeepsTheStoredUtcTime) {
  // A zone far from UTC: the label must still show the stored reading.
  testing::ScopedTimeZone zone("<+0530>-5:30");
  TempDir dir;
  for (PlistFormat format : {PlistFormat::binary, PlistFormat::xml}) {
    // Each format gets its own folder, so the XML round cannot read lists left by the binary one.
    BackupBuilder backup(dir / (format == PlistFormat::binary ? "bin" : "xml"));
    backup.write_manifest_plist({.encrypted = false,
                                 .date = JAN_2023,
                                 .device_name = "Manifest Name",
                                 .product_type = "iPhone14,2"},
                                format);
    // Name, model and date all differ from those in Manifest.plist, so the label shows for each of
    // them which list it came from.
    backup.write_info_plist({.device_name = "Sara's iPhone",
                             .product_name = "iPhone 13 Pro",
                             .last_backup_date = MAY_2024},
                            format);
    backup.create_manifest_db();
    auto source = describe_backup(backup.folder());
    ASSERT_TRUE(source);
    // 09:30:59 shows as 09:30: seconds are dropped, not rounded.
    EXPECT_EQ(source->label,
              "iPhone backup: Sara's iPhone (iPhone 13 Pro) — 2024-05-01 09:30 — not encrypted");
    EXPECT_EQ(source->device, "Sara's iPhone");
    // The stored date keeps its 59 seconds; only the label cuts them off.
    EXPECT_EQ(source->backup_date, utc(MAY_2024));
  }
}

// The fallback works field by field: an empty string counts the same as a missing key, so neither
// wipes out the manifest's value. With no encryption flag at all, the backup counts as not
// encrypted.
TEST(DescribeBackup, KeepsManifestValuesThatInfoPlistLeavesEmptyOrOut) {
  TempDir dir;
  BackupBuilder backup(dir / "b");
  backup.write_manifest_plist({.encrypted = {},
                               .date = JAN_2023,
                               .device_name = "From Manifest",
                               .product_type = "iPhone14,2"});
  backup.write_info_plist({.device_name = "", .product_name = "", .last_backup_date = {}});
  auto source = describe_backup(backup.folder());
  ASSERT_TRUE(source);
  EXPECT_EQ(source->label,
            "iPhone backup: From Manifest (iPhone14,2) — 2023-01-02 03:04 — not encrypted");
  EXPECT_EQ(source->backup_date, utc(JAN_2023));
}

TEST(DescribeBackup, LeavesOutValuesOfTheWrongKind) {
  TempDir dir;
  BackupBuilder backup(dir / "odd");
  // Only the date has the right type here. "Lockdown" is an array, so no device name or product
  // type can be taken from it.
  backup.write_plist("Manifest.plist",
                     PlistValue::dict({{"IsEncrypted", PlistValue::string("true")},
                                       {"Date", PlistValue::date(JAN_2023)},
                                       {"Lockdown", PlistValue::array({})}}));
  // An integer name, a model stored as bytes and a date stored as text are each ignored as if
  // missing. That leaves the folder name "odd", no model in brackets, and the manifest's date.
  backup.write_plist("Info.plist",
                     PlistValue::dict({{"Device Name", PlistValue::integer(5)},
                                       {"Product Name", PlistValue::data("iPhone")},
                                       {"Last Backup Date", PlistValue::string("2024-05-01")}}));
  backup.create_manifest_db();
  auto source = describe_backup(backup.folder());
  ASSERT_TRUE(source);
  // The text "true" is no boolean, and the text date does not replace the manifest's date.
  EXPECT_EQ(source->label, "iPhone backup: odd — 2023-01-02 03:04 — not encrypted");
  EXPECT_FALSE(source->encrypted);
  // With the text "true" not taken as a flag, the backup counts as unencrypted and its manifest is
  // queried, hence an empty list and not an absent one.
  EXPECT_EQ(source->apps, Keys{});
}

TEST(DescribeBackup, FallsBackWhenPropertyListsCannotBeRead) {
  TempDir dir;
  BackupBuilder good(dir / "reference");
  good.write_manifest_plist(
      {.encrypted = false, .date = MAY_2024, .device_name = "Phone", .product_type = {}});
  // Valid bytes to cut short below, so the truncated sample fails for its missing end and nothing
  // else.
  std::string bytes = testing::read_text(good.folder() / "Manifest.plist");

  const std::vector<std::pair<std::string, std::string>> damaged = {
      {"truncated", bytes.substr(0, bytes.size() - 10)},
      {"garbage", "\x00\x01garbage"},
      {"empty", ""},
      {"top-level array", testing::to_plist_bytes(PlistValue::array({PlistValue::boolean(true)}))},
  };
  for (const auto& [name, contents] : damaged) {
    BackupBuilder backup(dir / name);
    // Both lists are damaged alike, so neither can fill in for the other. The presence of
    // Manifest.plist still marks the folder as a backup.
    testing::write_text(backup.folder() / "Manifest.plist", contents);
    testing::write_text(backup.folder() / "Info.plist", contents);
    auto source = describe_backup(backup.folder());
    ASSERT_TRUE(source) << name;
    EXPECT_EQ(source->label, "iPhone backup: " + name + " — date unknown — not encrypted") << name;
    EXPECT_FALSE(source->apps) << name;  // no Manifest.db
  }

  BackupBuilder folder_plist(dir / "plist-is-a-folder");
  folder_plist.create_manifest_db();
  // A folder in place of Info.plist must not stop recognition; Manifest.db alone carries it.
  fs::create_directories(folder_plist.folder() / "Info.plist");
  ASSERT_TRUE(describe_backup(folder_plist.folder()));

  // Covers a list that exists but may not be opened. Root ignores file permissions, so the check
  // runs as an unprivileged user to mean anything.
  BackupBuilder unreadable(dir / "unreadable");
  unreadable.write_manifest_plist(
      {.encrypted = true, .date = {}, .device_name = "Hidden", .product_type = {}});
  unreadable.create_manifest_db();
  testing::share_with_others(dir.path());
  // Comes after the sharing, so that this mode is the one in force when the list is read.
  fs::permissions(unreadable.folder() / "Manifest.plist", fs::perms::none);
  // The outcome is returned as text and judged outside. Reading Manifest.db first tells a
  // temporary folder that is closed to that user, which skips the test, from a failure of
  // recognition itself.
  auto label = testing::run_unprivileged([&] {
    if (!read_file(unreadable.manifest_db())) return std::string("unreachable");
    auto source = describe_backup(unreadable.folder());
    return source ? source->label : std::string("not recognised");
  });
  ASSERT_TRUE(label) << "could not run as an unprivileged user";
  if (*label == "unreachable") GTEST_SKIP() << "the temporary folder is closed to other users";
  // Neither the name "Hidden" nor the encryption flag could be read, so both show their fallback.
  EXPECT_EQ(*label, "iPhone backup: unreadable — date unknown — not encrypted");
}

TEST(DescribeBackup, LeavesAppsOutForEncryptedBackups) {
  TempDir dir;
  BackupBuilder backup(dir / "locked");
  backup.write_manifest_plist(
      {.encrypted = true, .date = MAY_2024, .device_name = "Phone", .product_type = "iPhone12,1"});
  // Even a manifest that could be read is not asked: an encrypted backup's cannot.
  backup.add_file(WA, "ChatStorage.sqlite", "x");
  auto source = describe_backup(backup.folder());
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->encrypted);
  EXPECT_FALSE(source->apps);
  EXPECT_EQ(source->label, "iPhone backup: Phone (iPhone12,1) — 2024-05-01 09:30 — encrypted");
}

// filename() of these paths is empty, "." or "..", so taking the last path element unchanged would
// give the wrong device name.
TEST(DescribeBackup, NamesTheFolderWhateverTheWayItsPathEnds) {
  TempDir dir;
  BackupBuilder backup(dir / "abc123");
  backup.create_manifest_db();
  for (const fs::path& path :
       {dir / "abc123/", dir / "abc123/.", dir / "abc123/sub/..", dir / "abc123//"}) {
    // The system resolves "sub/.." only if "sub" exists, so it is made just before that path is
    // used.
    if (path.string().find("sub") != std::string::npos) fs::create_directories(dir / "abc123/sub");
    auto source = describe_backup(path);
    ASSERT_TRUE(source) << path;
    EXPECT_EQ(source->device, "abc123") << path;
  }
}

TEST(BackupApps, ListsTheAppsWhoseChatDatabaseTheManifestHolds) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> rows;  // domain, relativePath
    // Keys in the order of the APPS table; empty when the manifest is readable but holds neither
    // database.
    Keys expected;
  };
  const std::vector<Case> cases = {
      {"neither", {{"HomeDomain", "Library/x"}}, {}},
      {"whatsapp", {{WA, "ChatStorage.sqlite"}, {WA, "ChatStorage.sqlite-wal"}}, {"whatsapp"}},
      {"business", {{WB, "ChatStorage.sqlite"}}, {"business"}},
      // Table order, whatever order the manifest lists them in.
      {"both", {{WB, "ChatStorage.sqlite"}, {WA, "ChatStorage.sqlite"}}, {"whatsapp", "business"}},
      // Only the exact relative path in the app's own domain counts.
      {"near misses",
       {{WA, "Message/ChatStorage.sqlite"},
        {WA, "chatstorage.sqlite"},
        {"AppDomain-net.whatsapp.WhatsApp", "ChatStorage.sqlite"},
        {WB + "x", "ChatStorage.sqlite"}},
       {}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    BackupBuilder backup(dir / c.name);
    backup.create_manifest_db();
    for (const auto& [domain, relative] : c.rows) backup.add_file(domain, relative, "data");
    // The comparison covers order and duplicates too: the extra "-wal" row of the "whatsapp" case
    // must not add a second entry.
    EXPECT_EQ(backup_apps(backup.folder()), c.expected) << c.name;
  }
}

// Each folder breaks the query at a different point: no file, no SQLite header, no table, a
// missing column or a file cut short. All must give an absent list, since an empty one would claim
// that the backup has no chats.
TEST(BackupApps, IsAbsentWhenTheManifestCannotBeQueried) {
  TempDir dir;
  fs::create_directories(dir / "no-manifest");
  testing::write_text(dir / "encrypted" / "Manifest.db", std::string(4096, '\x5a'));
  // SQLite accepts a file of zero bytes as an empty database, so here it is the missing Files
  // table that makes the query fail.
  testing::write_text(dir / "empty" / "Manifest.db", "");
  {
    fs::create_directories(dir / "no-files-table");
    // The block ends the connection's life before backup_apps opens the same file.
    Database db = Database::open_readwrite(dir / "no-files-table" / "Manifest.db");
    db.exec("CREATE TABLE Properties (key TEXT, value BLOB)");
  }
  {
    fs::create_directories(dir / "no-domain-column");
    Database db = Database::open_readwrite(dir / "no-domain-column" / "Manifest.db");
    // The table exists but has no domain column, so the query cannot even be prepared.
    db.exec("CREATE TABLE Files (fileID TEXT, relativePath TEXT)");
  }
  BackupBuilder good(dir / "good");
  good.add_file(WA, "ChatStorage.sqlite", "x");
  std::string bytes = testing::read_text(good.manifest_db());
  // The first 1000 bytes keep SQLite's 100-byte header, so the file looks like a database until
  // more of it is read.
  testing::write_text(dir / "truncated" / "Manifest.db", bytes.substr(0, 1000));

  for (const char* name :
       {"no-manifest", "encrypted", "empty", "no-files-table", "no-domain-column", "truncated"}) {
    EXPECT_EQ(backup_apps(dir / name), std::nullopt) << name;
  }
  // The same damage never stops recognition.
  testing::write_text(dir / "encrypted" / "Info.plist", "");
  auto source = describe_backup(dir / "encrypted");
  ASSERT_TRUE(source);
  EXPECT_FALSE(source->apps);
  // The same manifest at full length does list the app, so the truncated copy fails because of the
  // cut.
  EXPECT_EQ(backup_apps(good.folder()), Keys{"whatsapp"});
}

// In an SQLite file: address "?" starts the parameters, "#" starts a fragment and "%20" is decoded
// to a space. Unescaped, the path would end at "a" and the rest would be taken as "mode=rwc",
// which may create a file.
TEST(BackupApps, ReadsManifestsWhoseNameNeedsEscaping) {
  TempDir dir;
  // Characters that mean something in a file: address must not change which file is opened.
  BackupBuilder backup(dir / "a?mode=rwc#x %20");
  backup.add_file(WB, "ChatStorage.sqlite", "x");
  EXPECT_EQ(backup_apps(backup.folder()), Keys{"business"});
}

TEST(DescribeBackup, WritesNothingBesideAWalModeManifest) {
  TempDir dir;
  BackupBuilder backup(dir / "wal-backup");
  backup.create_manifest_db(/*wal=*/true);
  backup.add_file(WA, "ChatStorage.sqlite", "chats");
  backup.write_info_plist(
      {.device_name = "Phone", .product_name = {}, .last_backup_date = MAY_2024});
  // The fixture is what makes the check meaningful: a WAL manifest, no -wal file left.
  std::string header = testing::read_text(backup.manifest_db()).substr(18, 2);
  // Bytes 18 and 19 of an SQLite header are the write and read versions, and 2 in both marks WAL
  // mode. The explicit length makes the expected string exactly these two bytes.
  ASSERT_EQ(header, std::string("\x02\x02", 2));
  ASSERT_FALSE(fs::exists(dir / "wal-backup" / "Manifest.db-wal"));

  // An ordinary read-only connection would leave companions beside this very file.
  BackupBuilder copy(dir / "copy");
  // Copied to another folder, so the companions made by the ordinary connection do not show up in
  // the snapshots of the backup.
  fs::copy_file(backup.manifest_db(), copy.manifest_db());
  {
    Database db = Database::open_readonly(copy.manifest_db());
    // SQLite opens the file lazily, so a row must be fetched before the -shm companion appears. It
    // is looked for while the connection is still open.
    db.prepare("SELECT count(*) FROM Files").step();
    ASSERT_TRUE(fs::exists(dir / "copy" / "Manifest.db-shm"));
  }

  // Taken right before the call and compared right after, so a file added or changed in the backup
  // folder by recognition shows up as a difference.
  auto before = testing::snapshot_tree(backup.folder());
  auto source = describe_backup(backup.folder());
  ASSERT_TRUE(source);
  EXPECT_EQ(source->apps, Keys{"whatsapp"});
  EXPECT_EQ(testing::snapshot_tree(backup.folder()), before);
}

// Such a backup is still described, with a refusal that says why it cannot be read, instead of
// being passed over as unrecognised or ending in an exception.
TEST(DescribeBackup, RefusesABackupWhosePropertyListIsPastTheParsersLimits) {
  TempDir dir;
  struct Case {
    std::string name, bytes, reason, key;
    // Names and numbers of the limits that the refusal has to carry, in the order it lists them.
    PhraseValues limits;
  } cases[] = {
      {"Info.plist", testing::nested_arrays(200000, PlistFormat::xml),
       "is nested more than 512 levels deep", "backup_too_deep", {{"depth", 512}}},
      {"Manifest.plist", testing::nested_arrays(100000, PlistFormat::binary),
       "is nested more than 512 levels deep", "backup_too_deep", {{"depth", 512}}},
      {"Manifest.plist", testing::shared_arrays(40, 2),
       "is larger than 256 MiB or holds more than 1048576 values", "backup_too_large",
       {{"mib", 256}, {"values", 1048576}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    BackupBuilder backup(dir / std::to_string(++n));
    backup.add_file(WA, "ChatStorage.sqlite", "chats");
    // A good Info.plist is written first, then one list is overwritten with the oversized bytes.
    // In the two Manifest.plist cases the good Info.plist stays and must not hide the refusal.
    backup.write_info_plist({.device_name = "Phone", .product_name = {}, .last_backup_date = {}});
    testing::write_text(backup.folder() / c.name, c.bytes);
    auto source = describe_backup(backup.folder());
    ASSERT_TRUE(source) << c.name;
    // Stops the test before the refusal is dereferenced.
    ASSERT_TRUE(source->refusal) << c.name;
    EXPECT_EQ(source->refusal->text, "The backup " + backup.folder().string() +
                                         " cannot be read: its " + c.name + " " + c.reason + ".");
    // The window says it in its own language from these.
    EXPECT_EQ(source->refusal->key, c.key);
    // Folder and file come first, then the limits: for a nested Info.plist that is folder, file,
    // depth 512.
    PhraseValues values{{"folder", backup.folder().string()}, {"file", c.name}};
    values.insert(values.end(), c.limits.begin(), c.limits.end());
    EXPECT_EQ(source->refusal->values, values) << c.name;
    EXPECT_FALSE(source->apps) << "a refused backup is not looked into";
  }
  // The same contents with no oversized list carry no refusal, so the refusals above come from the
  // lists.
  BackupBuilder fine(dir / "fine");
  fine.add_file(WA, "ChatStorage.sqlite", "chats");
  fine.write_info_plist({.device_name = "Phone", .product_name = {}, .last_backup_date = {}});
  EXPECT_FALSE(describe_backup(fine.folder())->refusal);
}

TEST(BackupApps, IsAbsentWhileTheManifestHasRowsInItsLog) {
  TempDir dir;
  BackupBuilder backup(dir / "live");
  backup.keep_rows_in_log().add_file(WA, "ChatStorage.sqlite", "chats");
  // Makes sure the row really sits in the log; with an empty log the check below would prove
  // nothing.
  ASSERT_GT(fs::file_size(dir / "live" / "Manifest.db-wal"), 0u);
  // In place the row is not seen, so a list without the app would be wrong.
  EXPECT_EQ(backup_apps(backup.folder()), std::nullopt);
  // Finding the log must not involve joining it, which would leave a shared-memory file in the
  // backup.
  EXPECT_FALSE(fs::exists(dir / "live" / "Manifest.db-shm"));
}

TEST(DescribeBackup, ReadsABackupInAReadOnlyFolder) {
  TempDir dir;
  BackupBuilder backup(dir / "ro");
  // WAL mode matters here: an ordinary connection would need to create a -shm file, which a
  // read-only folder does not allow.
  backup.create_manifest_db(/*wal=*/true);
  backup.add_file(WB, "ChatStorage.sqlite", "x");
  fs::permissions(backup.folder(), fs::perms::owner_read | fs::perms::owner_exec);
  auto source = describe_backup(backup.folder());
  // Restored before the first assertion, which may leave the test early; otherwise the temporary
  // folder could not be emptied.
  fs::permissions(backup.folder(), fs::perms::owner_all);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->apps, Keys{"business"});
}

}  // namespace
}  // namespace talvex

namespace talvex {
namespace {

// A chosen folder stands for itself when it is a backup, else for its newest dated sub-backup
// (undated ones count as the oldest), else for the store it holds.
TEST(BackupInFolder, PicksTheFolderItsNewestSubBackupOrItsStore) {
  TempDir dir;
  // Without a date no Info.plist is written at all, so the backup is recognised by Manifest.db
  // alone and has no date.
  auto dated = [](const fs::path& folder, std::optional<double> date) {
    BackupBuilder backup(folder);
    backup.create_manifest_db();
    if (date)
      backup.write_info_plist({.device_name = "P", .product_name = {}, .last_backup_date = date});
  };
  dated(dir / "parent" / "a-undated", std::nullopt);
  dated(dir / "parent" / "b-old", JAN_2023);
  // The newest backup is neither first nor last by name, so picking by name order would fail. The
  // two with the same older date must not disturb the choice.
  dated(dir / "parent" / "c-new", MAY_2024);
  dated(dir / "parent" / "d-old", JAN_2023);
  fs::create_directories(dir / "store" / "Message");
  // An empty file is enough: the store is recognised by its name, not by its contents.
  testing::write_text(dir / "store" / "ChatStorage.sqlite", "");
  fs::create_directories(dir / "bare");
  testing::write_text(dir / "bare" / "ChatStorage.sqlite", "");
  fs::create_directories(dir / "nothing" / "sub");

  // A folder that is a backup is returned as it is, although a newer one lies beside it.
  EXPECT_EQ(backup_in_folder(dir / "parent" / "b-old")->path, dir / "parent" / "b-old");
  EXPECT_EQ(backup_in_folder(dir / "parent")->path, dir / "parent" / "c-new");
  const std::optional<Source> store = backup_in_folder(dir / "store");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->kind, SourceKind::db);
  EXPECT_EQ(store->path, dir / "store" / "ChatStorage.sqlite");
  // The label names the folder, while path points to the file in it.
  EXPECT_EQ(store->label, "Database: " + (dir / "store").string());
  EXPECT_EQ(store->media_root, dir / "store" / "Message");
  EXPECT_EQ(store->app, "whatsapp");
  // With no "Message" folder beside the store, the folder itself becomes the media root.
  EXPECT_EQ(backup_in_folder(dir / "bare")->media_root, dir / "bare");
  EXPECT_FALSE(backup_in_folder(dir / "nothing"));
  // A missing folder throws here, unlike describe_backup, which gives an empty result; callers
  // need to handle both outcomes.
  EXPECT_THROW(backup_in_folder(dir / "missing"), fs::filesystem_error);
}

}  // namespace
}  // namespace talvex
