/*
 * Builds encrypted iOS backups on disk and checks that EncryptedBackupReader returns the exact
 * bytes, picks the right rows and fails with the right error type. Fixture writes a backup from a
 * list of file specs, and its open hands out a reader that shares the fixture's backup and working
 * folders. Opening does not check the password; test_decryption or the first extraction does, and
 * extract_file fetches one named file while extract_files takes a pattern and returns a count. The
 * damage test alters a finished backup before opening it and compares its tree afterwards, since
 * reading must not change it. The final test runs the same calls on a stored sample and is skipped
 * where that is not available.
 */
#include "opening/encrypted_backup.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <functional>
#include <map>
#include <set>

#include "sources/sqlite.h"
#include "support/encrypted_backup_builder.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::BackupFileSpec;
using testing::EncryptedBackupOptions;
using testing::read_text;
using testing::TempDir;
using testing::write_encrypted_backup;

const std::string WA = "AppDomainGroup-group.net.whatsapp.WhatsApp.shared";
// Differs from WA only by the letters SMB, so a domain match that is too loose would mix the two
// apps' files.
const std::string SMB = "AppDomainGroup-group.net.whatsapp.WhatsAppSMB.shared";

// Bytes of every value, different for every seed, so that a shifted or truncated copy shows.
std::string sample_bytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // Unsigned 32-bit arithmetic wraps around by definition, so a seed gives the same bytes on every
  // platform and a failing test can be repeated.
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the lowest bits of such a generator repeat after a few steps
    // and could hide a shifted copy.
    c = static_cast<char>(state >> 16);
  }
  return bytes;
}

// Every file below `folder` with its contents, by path relative to it.
std::map<std::string, std::string> tree(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string name = fs::relative(entry.path(), folder).generic_string();
    // Folders get a marker instead of contents, so a new empty folder also makes two trees differ.
    // A linked folder is listed but not entered, as the iterator does not follow directory links
    // by default.
    files[name] = entry.is_regular_file() ? read_text(entry.path()) : "<folder>";
  }
  return files;
}

// Lists direct entries only and throws when the folder is missing, so a caller that cannot be sure
// of it has to check first.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// A built backup in a fresh folder, with a working folder beside it.
struct Fixture {
  // Stays first because the paths below are built from it.
  TempDir dir;
  fs::path backup = dir / "backup";
  fs::path work = dir / "work";
  fs::path out = dir / "out";

  Fixture(const std::vector<BackupFileSpec>& files, const EncryptedBackupOptions& options = {}) {
    write_encrypted_backup(backup, options, files);
    // Only the working folder is made here. The folder out is left uncreated, so extraction has to
    // create the folders it writes to.
    fs::create_directories(work);
  }

  // The default matches the password of default options. Each call returns a separate reader that
  // has unlocked nothing yet.
  std::unique_ptr<EncryptedBackupReader> open(const std::string& password = "secret") const {
    return open_encrypted_backup(backup, password, work);
  }
};

TEST(EncryptedBackup, ExtractsExactBytesWithTheRightPassword) {
  // The sizes are chosen around the cipher's 16-byte blocks. 4096 bytes divide evenly, so PKCS#7
  // adds a whole block of padding that must be removed again; the encrypted empty file consists of
  // padding alone and must come out with zero bytes. The 10000-byte database must not be cut to
  // its recorded 4096. The rest vary protection class, the way the key is stored and non-ASCII
  // names.
  std::vector<BackupFileSpec> files = {
      // The archive's size is that of an older state of the database.
      {.domain = WA, .relative_path = "ChatStorage.sqlite", .contents = sample_bytes(10000, 1),
       .recorded_size = 4096},
      {.domain = WA, .relative_path = "Message/Media/a/b/photo.jpg",
       .contents = sample_bytes(4096, 2), .key_by_reference = true},
      {.domain = WA, .relative_path = "ContactsV2.sqlite", .contents = "x",
       .protection_class = 4},
      {.domain = WA, .relative_path = "Message/padding-only.txt", .contents = "",
       .protection_class = 1},
      {.domain = WA, .relative_path = "Message/empty.txt", .contents = "", .encrypted = false},
      {.domain = WA, .relative_path = "Message/n\xc3\xa4me \xe2\x9c\x93.txt", .contents = "text",
       .key_by_reference = true, .protection_class = 2},
      // Larger than one read chunk, so the streaming joins chunks.
      {.domain = "HomeDomain", .relative_path = "Library/big.bin",
       .contents = sample_bytes(3 * 1024 * 1024 + 5, 3)},
  };
  Fixture f(files);
  std::map<std::string, std::string> before = tree(f.backup);
  auto reader = f.open();
  reader->test_decryption();
  // Numbered targets keep the result independent of the source names, and every file stays in
  // place for the count after the loop.
  int n = 0;
  for (const BackupFileSpec& file_def : files) {
    fs::path target = f.out / std::to_string(n++);
    reader->extract_file(file_def.relative_path, file_def.domain, target);
    EXPECT_EQ(read_text(target), file_def.contents) << file_def.relative_path;
  }
  EXPECT_EQ(names_in(f.out).size(), files.size()) << "no temporary files are left behind";
  EXPECT_EQ(tree(f.backup), before) << "the backup folder is only read";
}

TEST(EncryptedBackup, UnlocksEachKeySchemeOnlyWithItsPassword) {
  struct Case {
    const char* name;
    EncryptedBackupOptions options;
  };
  // With dp_iterations at 0 the manifest is not encrypted. A wrong password then cannot show up
  // while reading the manifest, yet the calls below must still throw WrongPasswordError.
  const Case cases[] = {
      {"padded manifest", {}},
      {"unpadded manifest", {.pad_manifest = false}},
      {"manifest of class 2", {.manifest_class = 2}},
      {"non-ASCII password", {.password = "p\xc3\xa4ss w\xc3\xb6rd"}},
      {"scheme before iOS 10.2", {.dp_iterations = 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f({{.domain = WA, .relative_path = "ChatStorage.sqlite", .contents = "chats"}},
              c.options);
    auto right = f.open(c.options.password);
    right->test_decryption();
    right->test_decryption();  // a second call finds the keys already unlocked
    right->extract_file("ChatStorage.sqlite", WA, f.out / "db");
    EXPECT_EQ(read_text(f.out / "db"), "chats");

    for (const std::string& wrong : {c.options.password + "x", std::string()}) {
      auto reader = f.open(wrong);  // opening does not try the password
      EXPECT_THROW(reader->test_decryption(), WrongPasswordError);
      // Repeated on purpose: a failed attempt must not leave the reader looking unlocked, so the
      // second call has to fail like the first.
      EXPECT_THROW(reader->test_decryption(), WrongPasswordError);
      EXPECT_THROW(reader->extract_file("ChatStorage.sqlite", WA, f.out / "wrong"),
                   WrongPasswordError);
      // The widest possible pattern must also fail on the password instead of returning a count of
      // zero.
      EXPECT_THROW(reader->extract_files("%", "%", f.out), WrongPasswordError);
    }
    EXPECT_FALSE(fs::exists(f.out / "wrong"));
  }
}

TEST(EncryptedBackup, PatternBringsTheDatabaseAndItsCompanionsOfThatDomainOnly) {
  Fixture f({
      {.domain = WA, .relative_path = "ChatStorage.sqlite", .contents = "db"},
      {.domain = WA, .relative_path = "ChatStorage.sqlite-wal", .contents = "wal"},
      {.domain = WA, .relative_path = "ChatStorage.sqlite-shm", .contents = "shm"},
      {.domain = WA, .relative_path = "ChatStorage.sqlite.d", .flags = 2},
      {.domain = WA, .relative_path = "Library/ChatStorage.sqlite", .contents = "nested"},
      {.domain = WA, .relative_path = "ContactsV2.sqlite", .contents = "contacts"},
      {.domain = SMB, .relative_path = "ChatStorage.sqlite", .contents = "business"},
  });
  auto reader = f.open();
  // Three rows match: the database, its -wal and its -shm. The row ending in .d is a folder, the
  // one under Library does not begin with the pattern's text, and the business copy belongs to the
  // other domain.
  EXPECT_EQ(reader->extract_files("ChatStorage.sqlite%", WA, f.out), 3);
  EXPECT_EQ(tree(f.out), (std::map<std::string, std::string>{
                             {"ChatStorage.sqlite", "db"},
                             {"ChatStorage.sqlite-wal", "wal"},
                             {"ChatStorage.sqlite-shm", "shm"},
                         }));
}

TEST(EncryptedBackup, WritesMatchesUnderTheirOwnNamesWithoutSubFolders) {
  Fixture f({
      {.domain = WA, .relative_path = "Message/Media/1/a.jpg", .contents = "a"},
      {.domain = WA, .relative_path = "Message/Media/2/3/b.jpg", .contents = "b"},
      {.domain = WA, .relative_path = "Message/Media/2", .flags = 2},
  });
  auto reader = f.open();
  // The percent sign also spans slashes, so "2/3/b.jpg" matches. Just the last part of each path
  // is used for the output, and the folder row is neither created nor counted.
  EXPECT_EQ(reader->extract_files("Message/Media/%", WA, f.out), 2);
  EXPECT_EQ(tree(f.out), (std::map<std::string, std::string>{{"a.jpg", "a"}, {"b.jpg", "b"}}));
}

TEST(EncryptedBackup, TreatsOnlyPercentAsAWildcard) {
  Fixture f({
      {.domain = WA, .relative_path = "a_b.txt", .contents = "underscore"},
      {.domain = WA, .relative_path = "axb.txt", .contents = "x"},
      {.domain = WA, .relative_path = "back\\slash.txt", .contents = "backslash"},
      {.domain = WA, .relative_path = "backXslash.txt", .contents = "X"},
      {.domain = "App_Domain", .relative_path = "d.txt", .contents = "underscore domain"},
      {.domain = "AppXDomain", .relative_path = "d.txt", .contents = "x domain"},
  });
  struct Case {
    const char* path;
    const char* domain;
    std::map<std::string, std::string> expected;
  };
  // In SQL's LIKE an underscore stands for any one character, so "a_b%" passed on unescaped would
  // also bring axb.txt. The backslash rows check that the escaping character is itself taken
  // literally. "a%b.txt" rightly finds both files, since the percent sign can cover "_" as well as
  // "x".
  const Case cases[] = {
      {"a_b.txt", WA.c_str(), {{"a_b.txt", "underscore"}}},
      {"a_b%", WA.c_str(), {{"a_b.txt", "underscore"}}},
      {"back\\slash%", WA.c_str(), {{"back\\slash.txt", "backslash"}}},
      {"d.txt", "App_Domain", {{"d.txt", "underscore domain"}}},
      {"d.txt", "App_%", {{"d.txt", "underscore domain"}}},
      {"a%b.txt", WA.c_str(), {{"a_b.txt", "underscore"}, {"axb.txt", "x"}}},
  };
  auto reader = f.open();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.domain);
    // Each case gets its own folder, as files from an earlier case would otherwise show up in the
    // tree.
    fs::path out = f.out / std::to_string(n++);
    EXPECT_EQ(reader->extract_files(c.path, c.domain, out), static_cast<int>(c.expected.size()));
    EXPECT_EQ(tree(out), c.expected);
  }
  reader->extract_file("d.txt", "App_Domain", f.out / "one");
  EXPECT_EQ(read_text(f.out / "one"), "underscore domain");
  // As a wildcard, the underscore would match the D of "AppXDomain" and the file would be found.
  EXPECT_THROW(reader->extract_file("d.txt", "AppX_omain", f.out / "two"), NotInBackupError);
}

TEST(EncryptedBackup, ReportsAFileThatIsNotInTheBackup) {
  Fixture f({
      {.domain = WA, .relative_path = "Message/a.jpg", .contents = "a"},
      {.domain = SMB, .relative_path = "Message/only-business.jpg", .contents = "b"},
      {.domain = WA, .relative_path = "Message/Media", .flags = 2},
      {.domain = WA, .relative_path = "Message/zero.jpg", .contents = "z", .flags = 0,
       .mode = 040755},
  });
  auto reader = f.open();
  // The paths cover near misses: a file of the other app, a folder, a name one letter short,
  // different capitals, and a lone percent sign, which is no wildcard in the path given to
  // extract_file. "Message/zero.jpg" has contents but no flags and a folder's mode, so it counts
  // as a folder.
  for (const char* path : {"Message/absent.jpg", "Message/only-business.jpg", "Message/Media",
                           "Message/a.jp", "message/a.jpg", "Message/zero.jpg", "%"}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(reader->extract_file(path, WA, f.out / "x"), NotInBackupError);
    EXPECT_FALSE(fs::exists(f.out / "x"));
  }
  // The domain, unlike the path, does accept a pattern here.
  reader->extract_file("Message/only-business.jpg", "%", f.out / "any-domain");
  EXPECT_EQ(read_text(f.out / "any-domain"), "b");
}

TEST(EncryptedBackup, TakesRowsWithoutFlagsByTheirRecordedMode) {
  Fixture f({
      {.domain = WA, .relative_path = "file.txt", .contents = "plain", .flags = 0},
      {.domain = WA, .relative_path = "folder", .contents = "", .flags = 0, .mode = 040755,
       .encrypted = false},
  });
  auto reader = f.open();
  reader->extract_file("file.txt", WA, f.out / "one");
  EXPECT_EQ(read_text(f.out / "one"), "plain");
  // Both rows have flags 0, so only the mode can separate them: 040755 carries the directory type,
  // which leaves one file to extract.
  EXPECT_EQ(reader->extract_files("%", WA, f.out / "all"), 1);
  EXPECT_EQ(names_in(f.out / "all"), std::set<std::string>{"file.txt"});
}

TEST(EncryptedBackup, KeepsDataWhosePaddingIsInvalid) {
  // 30 + 2 bytes make 32, two full cipher blocks, so the data can be encrypted without padding.
  // The last byte is 0, which is no valid PKCS#7 length, so nothing may be cut off. The explicit
  // length 2 is needed because a plain literal would end at its zero byte.
  std::string unpadded = sample_bytes(30, 7) + std::string("\x05\x00", 2);
  Fixture f({{.domain = WA, .relative_path = "raw.bin", .contents = unpadded,
              .pkcs7_padding = false}});
  f.open()->extract_file("raw.bin", WA, f.out / "raw.bin");
  EXPECT_EQ(read_text(f.out / "raw.bin"), unpadded);
}

TEST(EncryptedBackup, NeverWritesOutsideTheOutputFolder) {
  Fixture f({
      {.domain = WA, .relative_path = "Message/..", .contents = "up"},
      {.domain = WA, .relative_path = "Message/.", .contents = "here"},
      {.domain = WA, .relative_path = "Message/", .contents = "empty name"},
      {.domain = WA, .relative_path = "Message/ok.txt", .contents = "ok"},
  });
  // The target lies one level down so that a file escaping through ".." would land in f.out, where
  // the tree comparison sees it.
  fs::create_directories(f.out / "inner");
  // Only ok.txt has a usable last part. "..", "." and the empty name are passed over without an
  // error and are not counted.
  EXPECT_EQ(f.open()->extract_files("Message/%", WA, f.out / "inner"), 1);
  EXPECT_EQ(tree(f.out), (std::map<std::string, std::string>{{"inner", "<folder>"},
                                                            {"inner/ok.txt", "ok"}}));
}

TEST(EncryptedBackup, DeletesItsDecryptedManifestWhenItEnds) {
  Fixture f({{.domain = WA, .relative_path = "a", .contents = "a"}});
  {
    // The inner block ends the reader's life, so the check after it sees the working folder once
    // the reader is gone.
    auto reader = f.open();
    reader->test_decryption();
    std::set<std::string> names = names_in(f.work);
    // Has to be an assertion that stops the test, because the next line dereferences the first
    // name.
    ASSERT_EQ(names.size(), 1u);
    fs::perms perms = fs::status(f.work / *names.begin()).permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  }
  EXPECT_TRUE(names_in(f.work).empty());
}

// A keyed archive whose file object is `file`, under the usual "$null" entry; `extra` objects
// follow it.
std::string keyed_archive(plist_t file, std::vector<plist_t> extra = {}) {
  // The containers take over the nodes added to them, so freeing root at the end frees file and
  // extra too. Callers must not free or reuse the nodes they passed in.
  plist_t root = plist_new_dict();
  plist_t objects = plist_new_array();
  plist_array_append_item(objects, plist_new_string("$null"));
  plist_array_append_item(objects, file);
  for (plist_t node : extra) plist_array_append_item(objects, node);
  plist_t top = plist_new_dict();
  // The reference is an index into $objects: "$null" takes 0, so the file object is 1 and the
  // extra objects start at 2.
  plist_dict_set_item(top, "root", plist_new_uid(1));
  plist_dict_set_item(root, "$top", top);
  plist_dict_set_item(root, "$objects", objects);
  char* bin = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root, &bin, &length);
  // Copied by length, since a binary property list can contain zero bytes.
  std::string result(bin, length);
  plist_to_bin_free(bin);
  plist_free(root);
  return result;
}

// Gives a file object whose key field holds whatever the test passes, taking over key_value. The
// archive has just two objects, so a reference to 99 points past its end.
std::string archive_with_key(plist_t key_value) {
  plist_t file = plist_new_dict();
  plist_dict_set_item(file, "Size", plist_new_uint(4));
  plist_dict_set_item(file, "EncryptionKey", key_value);
  return keyed_archive(file);
}

// Gives a valid property list whose top node is a string, which parses well but has no entries to
// look up. It serves both as a Manifest.plist and as a file's archive.
std::string plist_of_string(const char* text) {
  plist_t node = plist_new_string(text);
  char* bin = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(node, &bin, &length);
  std::string result(bin, length);
  plist_to_bin_free(bin);
  plist_free(node);
  return result;
}

void truncate_file(const fs::path& path, std::uintmax_t keep) { fs::resize_file(path, keep); }

// Changes the manifest of a backup of the scheme before iOS 10.2, which keeps it in the clear.
void edit_plain_manifest(const fs::path& backup, const std::string& sql) {
  // The Database is a temporary that is gone at the end of the statement, before a reader opens
  // the same file.
  Database::open_readwrite(backup / "Manifest.db").exec(sql);
}

TEST(EncryptedBackup, ReportsDamageWithAClearErrorAndWritesNothing) {
  const std::string id = testing::backup_file_id(WA, "ChatStorage.sqlite");
  // A backup keeps a file in a folder named after the first two characters of its ID, so an ID
  // beginning "ab" is stored as "ab/ab...".
  const fs::path stored = fs::path(id.substr(0, 2)) / id;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    EncryptedBackupOptions options = {};
    std::optional<std::string> archive = std::nullopt;
  };
  // Most cases damage the finished backup. The last five leave it whole and replace only the
  // archive stored for the file, so the manifest unlocks and the error has to come from
  // extracting. Cases with dp_iterations at 0 use the unencrypted manifest, because their SQL
  // could not be run on an encrypted one.
  const std::vector<Case> cases = {
      {"Manifest.plist missing", [](auto& b) { fs::remove(b / "Manifest.plist"); }},
      {"Manifest.plist empty", [](auto& b) { truncate_file(b / "Manifest.plist", 0); }},
      {"Manifest.plist cut in half",
       [](auto& b) {
         truncate_file(b / "Manifest.plist", fs::file_size(b / "Manifest.plist") / 2);
       }},
      {"Manifest.plist not a plist",
       [](auto& b) { testing::write_text(b / "Manifest.plist", "not a property list"); }},
      {"Manifest.plist not a dictionary",
       [](auto& b) { testing::write_text(b / "Manifest.plist", plist_of_string("x")); }},
      {"keybag without salt",
       [](auto& b) { testing::set_manifest_plist_data(b, "BackupKeyBag",
                         testing::manifest_plist_data(b, "BackupKeyBag").substr(0, 100)); }},
      {"keybag cut inside a class record",
       [](auto& b) { std::string bag = testing::manifest_plist_data(b, "BackupKeyBag");
                     // Dropping 30 bytes from the end leaves the last class record incomplete
                     // while the earlier ones can still be read.
                     testing::set_manifest_plist_data(b, "BackupKeyBag",
                                                      bag.substr(0, bag.size() - 30)); }},
      {"keybag number of the wrong size",
       [](auto& b) { std::string bag = testing::manifest_plist_data(b, "BackupKeyBag");
                     // A keybag entry is a 4-byte tag followed by a 4-byte big-endian length, so
                     // index 7 is the lowest byte of the first entry's length.
                     bag[7] = 3;  // VERS claims 3 bytes
                     testing::set_manifest_plist_data(b, "BackupKeyBag", bag); }},
      {"keybag that is empty",
       [](auto& b) { testing::set_manifest_plist_data(b, "BackupKeyBag", ""); }},
      {"ManifestKey cut short",
       [](auto& b) { testing::set_manifest_plist_data(b, "ManifestKey",
                         testing::manifest_plist_data(b, "ManifestKey").substr(0, 20)); }},
      {"ManifestKey of a device-bound class",
       [](auto& b) { std::string key = testing::manifest_plist_data(b, "ManifestKey");
                     // The first byte belongs to the protection class that stands in front of the
                     // wrapped key, so this changes which class key is asked for and leaves the
                     // wrapped key alone.
                     key[0] = 9;
                     testing::set_manifest_plist_data(b, "ManifestKey", key); }},
      {"ManifestKey altered",
       [](auto& b) { std::string key = testing::manifest_plist_data(b, "ManifestKey");
                     // Index 20 lies behind the class number, inside the wrapped key. The password
                     // still unlocks the class keys, so the failed unwrapping has to be reported
                     // as damage and not as a wrong password.
                     key[20] = static_cast<char>(key[20] ^ 1);
                     testing::set_manifest_plist_data(b, "ManifestKey", key); }},
      {"Manifest.db missing", [](auto& b) { fs::remove(b / "Manifest.db"); }},
      {"Manifest.db truncated",
       [](auto& b) { truncate_file(b / "Manifest.db", fs::file_size(b / "Manifest.db") - 5); }},
      {"Manifest.db not the encrypted manifest",
       [](auto& b) { testing::write_text(b / "Manifest.db", sample_bytes(4096, 9)); }},
      {"plain Manifest.db without Files table",
       [](auto& b) { edit_plain_manifest(b, "DROP TABLE Files"); }, {.dp_iterations = 0}},
      {"file ID that leaves the backup folder",
       [](auto& b) { edit_plain_manifest(b, "UPDATE Files SET fileID = '../../../etc/passwd'"); },
       {.dp_iterations = 0}},
      {"stored file missing", [&](auto& b) { fs::remove(b / stored); }},
      // The genuine stored file moved out of the backup: read through the link it would decrypt.
      {"stored file a link to a file outside",
       [&](auto& b) {
         fs::rename(b / stored, b.parent_path() / "moved-out");
         testing::make_symlink(b.parent_path() / "moved-out", b / stored);
       }},
      {"stored file in a linked folder",
       [&](auto& b) {
         // Here the file itself is an ordinary one and its parent folder is the link, so looking
         // only at the last part of the path would not notice it.
         fs::rename(b / stored.parent_path(), b.parent_path() / "moved-folder");
         testing::make_symlink(b.parent_path() / "moved-folder", b / stored.parent_path());
       }},
      {"Manifest.db a link to a manifest outside",
       [](auto& b) {
         fs::rename(b / "Manifest.db", b.parent_path() / "moved-manifest");
         testing::make_symlink(b.parent_path() / "moved-manifest", b / "Manifest.db");
       }},
      {"stored file truncated",
       [&](auto& b) { truncate_file(b / stored, fs::file_size(b / stored) - 1); }},
      {"archive that is garbage", [](auto&) {}, {}, "garbage bytes"},
      {"archive that is not keyed", [](auto&) {}, {}, plist_of_string("MBFile")},
      {"archive reference outside its objects", [](auto&) {}, {},
       archive_with_key(plist_new_uid(99))},
      {"EncryptionKey of the wrong length", [](auto&) {}, {},
       archive_with_key(plist_new_data("\x03\0\0\0abc", 7))},
      {"EncryptionKey that is not data", [](auto&) {}, {},
       archive_with_key(plist_new_string("key"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackupFileSpec file_def{.domain = WA, .relative_path = "ChatStorage.sqlite",
                        .contents = sample_bytes(100, 4), .archive = c.archive};
    Fixture f({file_def}, c.options);
    c.damage(f.backup);
    // Recorded after the damage, so the comparison at the end tells what reading changed, not what
    // the test did.
    std::map<std::string, std::string> before = tree(f.backup);
    try {
      // The three calls share one try block because the damage may show at any of them; what
      // counts is the type of the error. The handlers for a wrong password and a missing file come
      // first, since handlers are tried in order.
      auto reader = f.open(c.options.password);
      reader->test_decryption();
      reader->extract_file("ChatStorage.sqlite", WA, f.out / "db");
      ADD_FAILURE() << "no error";
    } catch (const WrongPasswordError& e) {
      ADD_FAILURE() << "damage taken for a wrong password: " << e.what();
    } catch (const NotInBackupError& e) {
      ADD_FAILURE() << "damage taken for a missing file: " << e.what();
    } catch (const std::runtime_error& e) {
      EXPECT_GT(std::string(e.what()).size(), 10u) << e.what();
    }
    EXPECT_FALSE(fs::exists(f.out / "db"));
    // The folder may not exist if the error came before extraction, and names_in would throw on
    // it. If it does exist, not even a temporary file may remain in it.
    if (fs::exists(f.out)) {
      EXPECT_TRUE(names_in(f.out).empty());
    }
    EXPECT_EQ(tree(f.backup), before);
  }
}

// The synthetic sample backup, copied so that nothing can touch the shared original.
TEST(EncryptedBackupSample, ExtractsTheSyntheticBackupsFile) {
  fs::path sample = fs::path(TALVEX_SHARED_DIR) / "samples/ios-encrypted/synthetic-0000";
  // The samples lie outside the test's own data, so without them the test is reported as skipped
  // and not as failed.
  if (!fs::is_directory(sample)) GTEST_SKIP() << "no shared samples at " << sample;
  TempDir dir;
  fs::copy(sample, dir / "backup", fs::copy_options::recursive);
  fs::create_directories(dir / "work");
  auto reader = open_encrypted_backup(dir / "backup", "0000", dir / "work");
  reader->test_decryption();
  reader->extract_file("Media/Test.txt", "MyTestDomain", dir / "out/Test.txt");
  EXPECT_EQ(read_text(dir / "out/Test.txt"), "Test data");
  // Both arguments are patterns this time and must lead to the same single file as the exact call
  // above.
  EXPECT_EQ(reader->extract_files("Media/%", "My%", dir / "all"), 1);
  EXPECT_EQ(read_text(dir / "all/Test.txt"), "Test data");
  EXPECT_THROW(reader->extract_file("Media/Test.txt", "OtherDomain", dir / "x"),
               NotInBackupError);
}

}  // namespace
}  // namespace talvex
