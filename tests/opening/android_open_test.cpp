/*
 * Tests how open_android turns a phone's app folder into a readable WhatsAppData, whether the chat
 * database is plain or an encrypted container, and how it fails. A Phone holds one such folder:
 * its constructor writes a small store outside it, put_plain or put_encrypted brings that store
 * in, and open runs open_android with a separate working folder while collecting the progress
 * reports. Setup has to be finished before the folder is snapshotted, and the snapshot is compared
 * again after opening, because the user's copy must stay unchanged. Failures are checked by exact
 * message or by message parts, along with a working folder that ends up empty. The last test goes
 * through describe_android and open_source instead of a Source filled in by hand.
 */
#include <gtest/gtest.h>

#include <functional>

#include "opening/android.h"
#include "opening/open_source.h"
#include "platform/errors.h"
#include "reading/ios_reader.h"
#include "sources/recognise.h"
#include "support/android_builder.h"
#include "support/android_store_builder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::AndroidSchema;

// The failure cases expect this same text for a missing key, an empty one, one with a letter O in
// it and one with 65 digits, so a badly typed key is answered like no key at all.
constexpr char NEED_HEX_KEY[] =
    "Enter the 64-digit encryption key from WhatsApp (Settings \u2192 Chats \u2192 Chat backup "
    "\u2192 End-to-end encrypted backup).";
constexpr char KEY_MISMATCH[] = "Decryption failed: the key does not match this backup file.";
// Well formed, so it passes as a 64-digit key and can fail only at decryption. It also serves
// where a typed key must be ignored, since using it there would break the open.
constexpr char OTHER_KEY_HEX[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The test key as a person might type it: in groups, with capitals.
std::string spaced_key() {
  std::string out;
  for (std::size_t i = 0; i < 64; ++i) {
    // Testing i first keeps a space from leading the text. 64 digits become 16 groups with 15
    // spaces between them, 79 characters in all.
    if (i && i % 4 == 0) out += ' ';
    out += static_cast<char>(
        std::toupper(static_cast<unsigned char>(testing::TEST_BACKUP_KEY_HEX[i])));
  }
  return out;
}

// Counts direct entries only, so a folder counts as one whatever it holds. The iterator throws
// when the folder does not exist.
std::size_t entries_in(const fs::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

// An app folder copied from a phone, a plain chat database to put into it in any form, and a
// working folder to open it into.
struct Phone {
  // Must stay the first member: app, plain and work are initialised from it in declaration order,
  // and it is destroyed last, after whatever was built inside it.
  testing::TempDir dir;
  testing::AndroidBuilder app{dir / "phone"};
  fs::path plain = dir / "plain" / "msgstore.db";
  fs::path work = dir / "work";
  std::vector<std::string> reports;

  // Writes a store with one chat and one message, which is why the tests look for exactly one
  // chat. The schema can change the form of the store, for example to leave data in a live
  // write-ahead log.
  explicit Phone(AndroidSchema schema = {}) {
    testing::AndroidStoreBuilder store(plain, std::move(schema));
    auto chat = store.add_chat("15555550123@s.whatsapp.net");
    store.add_message({{"chat_row_id", chat},
                       {"timestamp", std::int64_t{1700000000000}},
                       {"text_data", "hello"}});
    store.finish();
    // open is given this folder as an existing one, and entries_in could not count a missing one.
    fs::create_directories(work);
  }
  fs::path databases() const { return app.app_folder() / "Databases"; }
  // Brings the store in together with its -wal and -shm companions where they exist, since rows
  // that are still in the log would otherwise be lost. Returns the path of the main file so that a
  // test can change its time or permissions.
  fs::path put_plain() const {
    fs::path to = databases() / "msgstore.db";
    fs::create_directories(databases());
    for (const char* ending : {"", "-wal", "-shm"})
      if (fs::exists(plain.string() + ending))
        fs::copy_file(plain.string() + ending, to.string() + ending);
    return to;
  }
  // The file name is the only thing here that tells the container kinds apart, so the ending a
  // test passes selects crypt12, crypt14 or crypt15. A test that wants the 'key' file missing or
  // different must change it after this call.
  fs::path put_encrypted(const std::string& name, bool compress = true) const {
    return testing::encrypt_android_store(plain, databases() / name, compress);
  }
  Source source() const {
    Source s;
    s.kind = SourceKind::android;
    s.path = app.app_folder();
    s.media_root = app.app_folder();
    return s;
  }
  // Reports pile up in the Phone over several calls, so comparing them with a one-element list
  // works because a test opens a Phone once. A report that carries a fraction fails the test, as
  // these steps are expected to have no measurable progress.
  WhatsAppData open(const std::optional<std::string>& key) {
    return open_android(source(), key, work,
                        [this](const std::string& m, std::optional<double> fraction) {
                          EXPECT_FALSE(fraction) << m;
                          reports.push_back(m);
                        });
  }
};

TEST(OpenAndroid, CopiesAPlainDatabasePrivatelyWithItsTimesAndContacts) {
  Phone p;
  fs::path db = p.put_plain();
  testing::set_mtime(db, 1600000000);
  // With only read bits on the source, a copy that merely inherited its permissions would differ
  // from what working_copy_perms() expects.
  fs::permissions(db, fs::perms::owner_read | fs::perms::group_read);
  testing::write_wa_db(p.databases() / "wa.db",
                       {{{"jid", "15555550123@s.whatsapp.net"}, {"display_name", "Sam"}}});
  p.app.add_file("Media/WhatsApp Images/IMG-1.jpg", "jpeg");
  // Taken after the time and permission changes, so these belong to the state that has to survive
  // the opening.
  const auto before = testing::snapshot_tree(p.app.picked());

  WhatsAppData data = p.open(OTHER_KEY_HEX);  // a key is not needed and not used
  EXPECT_EQ(data.platform, DataPlatform::android);
  EXPECT_EQ(data.db_path, p.work / "msgstore.db");
  EXPECT_EQ(p.reports, std::vector<std::string>{"Copying the Android database msgstore.db \u2026"});
  EXPECT_EQ(testing::mtime_seconds(data.db_path), 1600000000);
  EXPECT_EQ(fs::status(data.db_path).permissions(), testing::working_copy_perms());
  EXPECT_TRUE(fs::exists(p.work / "wa.db"));
  // The contact's name does not travel through data.contacts. The store was given only the number
  // and "Sam" stands only in wa.db, so the chat name below shows that the reader picks it up from
  // the copy in the working folder.
  EXPECT_TRUE(data.contacts.empty());
  EXPECT_EQ(data.media->resolve("Media/WhatsApp Images/IMG-1.jpg"),
            p.app.app_folder() / "Media/WhatsApp Images/IMG-1.jpg");
  const std::vector<Chat> chats = open_reader(data)->chats();
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].name, "Sam");
  // Closing comes before the last comparison so that whatever closing does to the files is covered
  // as well.
  data.close();
  EXPECT_EQ(testing::snapshot_tree(p.app.picked()), before);
}

// SQLite may fold a log into its database and remove it when the last connection closes. The
// snapshots show that this can happen only to the working copy and never to the phone's files.
TEST(OpenAndroid, CopiesTheWriteAheadLogOfAPlainDatabase) {
  Phone p(AndroidSchema().live_wal());
  // Without a log file the test would pass without testing anything, so it stops here.
  ASSERT_TRUE(fs::exists(p.plain.string() + "-wal"));
  p.put_plain();
  const auto before = testing::snapshot_tree(p.app.picked());
  WhatsAppData data = p.open(std::nullopt);
  EXPECT_EQ(open_reader(data)->chats().size(), 1u);  // the chat lives only in the log
  data.close();
  EXPECT_EQ(testing::snapshot_tree(p.app.picked()), before);
}

TEST(OpenAndroid, DecryptsEachContainerKindIntoMsgstoreDb) {
  struct Case {
    const char* name;
    std::optional<std::string> key;
    bool compress = true;
  };
  // The crypt15 rows vary how the key is typed: groups, capitals and stray dashes at the ends must
  // all lead to the same key. The crypt14 and crypt12 rows are opened by the key file, so no key,
  // another key and plain nonsense give the same result.
  const Case cases[] = {
      {"msgstore.db.crypt15", testing::TEST_BACKUP_KEY_HEX},
      {"msgstore.db.crypt15", spaced_key()},
      {"msgstore.db.crypt15", "-" + std::string(testing::TEST_BACKUP_KEY_HEX) + "-"},
      {"msgstore.db.crypt15", testing::TEST_BACKUP_KEY_HEX, false},  // not compressed
      {"msgstore.db.crypt14", std::nullopt},
      {"msgstore.db.crypt14", OTHER_KEY_HEX},  // the typed key is ignored for key-file backups
      {"msgstore-2024-03-01.1.db.crypt14", std::nullopt},
      {"msgstore.db.crypt12", std::string("not a key")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " with " + c.key.value_or("no key"));
    // A new Phone for each case keeps an earlier container, key file or report from influencing
    // the next one.
    Phone p;
    fs::path container = p.put_encrypted(c.name, c.compress);
    // A crypt15 backup is opened with the typed key; a key file beside it changes nothing.
    if (std::string(c.name).ends_with("crypt15"))
      testing::write_text(p.databases() / "key", "not a key file");
    const auto before = testing::snapshot_tree(p.app.picked());
    WhatsAppData data = p.open(c.key);
    EXPECT_EQ(p.reports, std::vector<std::string>{"Decrypting " + std::string(c.name) + " \u2026"});
    // The output is called msgstore.db whatever the container's name, the dated one included, and
    // has to equal the original store byte for byte.
    EXPECT_EQ(testing::read_text(p.work / "msgstore.db"), testing::read_text(p.plain));
    EXPECT_EQ(entries_in(p.work), 1u);  // no wa.db here, and no temporary file left
    EXPECT_EQ(open_reader(data)->chats().size(), 1u);
    data.close();
    EXPECT_EQ(testing::snapshot_tree(p.app.picked()), before);
  }
}

TEST(OpenAndroid, EachFailureGivesItsMessageAndLeavesNothingBehind) {
  using Setup = std::function<void(Phone&)>;
  // Only a header is built by hand here; the case that uses it appends 500 filler bytes as the
  // body. The refusal therefore has to come from what the header says, before anything is
  // decrypted.
  const std::string passkey_header = testing::length_prefixed(
      testing::proto_varint_field(1, 1) + testing::proto_bytes_field(5, "passkey metadata"));
  // Encrypts any content under the right key, so that decryption itself succeeds and the failure
  // must come from looking at the result.
  const auto crypt15_of = [](const std::string& plaintext) {
    testing::ContainerOptions o;
    return testing::build_android_container(
        plaintext, android_key_from_hex(testing::TEST_BACKUP_KEY_HEX).aes_key, o);
  };
  struct Case {
    const char* what;
    Setup setup;
    std::optional<std::string> key;
    std::string message;  // exact, or the parts it must hold when `exact` is false
    bool exact = true;
  };
  // Starts with the signature of a ZIP entry, "PK" followed by the bytes 3 and 4. It is encrypted
  // without zlib compression, so these are the first bytes that decryption yields.
  const std::string zip = std::string("PK\3\4", 4) + std::string(3000, 'z');
  const Case cases[] = {
      {"no chat database", [](Phone& p) { p.app.add_file("Databases/msgstore.db.crypt13", "x"); },
       std::nullopt, "No msgstore database found in the Databases folder."},
      {"crypt15 without a key", [](Phone& p) { p.put_encrypted("msgstore.db.crypt15"); },
       std::nullopt, NEED_HEX_KEY},
      {"crypt15 with an empty key", [](Phone& p) { p.put_encrypted("msgstore.db.crypt15"); }, "",
       NEED_HEX_KEY},
      {"crypt15 with the letter O for a zero",
       [](Phone& p) { p.put_encrypted("msgstore.db.crypt15"); },
       "O" + std::string(testing::TEST_BACKUP_KEY_HEX).substr(1), NEED_HEX_KEY},
      {"crypt15 with 65 digits", [](Phone& p) { p.put_encrypted("msgstore.db.crypt15"); },
       std::string(testing::TEST_BACKUP_KEY_HEX) + "0", NEED_HEX_KEY},
      {"crypt14 without its key file",
       [](Phone& p) {
         // The dated name shows that the message quotes the file actually found. The case also
         // passes a valid 64-digit key, which must not stand in for the missing key file.
         p.put_encrypted("msgstore-2024-03-01.1.db.crypt14");
         fs::remove(p.databases() / "key");
       },
       testing::TEST_BACKUP_KEY_HEX,
       "msgstore-2024-03-01.1.db.crypt14 needs WhatsApp's 'key' file (only reachable on a rooted "
       "phone). Put it in the Databases folder, or turn on the 64-digit key in WhatsApp and back "
       "up again."},
      {"crypt12 without its key file",
       [](Phone& p) {
         p.put_encrypted("msgstore.db.crypt12");
         fs::remove(p.databases() / "key");
       },
       std::nullopt,
       "msgstore.db.crypt12 needs WhatsApp's 'key' file (only reachable on a rooted phone). Put it "
       "in the Databases folder, or turn on the 64-digit key in WhatsApp and back up again."},
      {"another 64-digit key", [](Phone& p) { p.put_encrypted("msgstore.db.crypt15"); },
       OTHER_KEY_HEX, KEY_MISMATCH},
      {"a key file of another account",
       [](Phone& p) {
         p.put_encrypted("msgstore.db.crypt14");
         // The AES key and the server salt are the test ones, so the mismatch has to come from the
         // salt passed last.
         testing::Bytes16 salt{};
         testing::write_text(p.databases() / "key",
                             testing::phone_key_file(testing::test_phone_aes_key(),
                                                     testing::test_server_salt(), salt));
       },
       std::nullopt, KEY_MISMATCH},
      {"an altered tag",
       [](Phone& p) {
         fs::path c = p.put_encrypted("msgstore.db.crypt15");
         std::string bytes = testing::read_text(c);
         // One flipped bit, 20 bytes before the end, is enough. The user gets the same message as
         // for a wrong key.
         bytes[bytes.size() - 20] ^= 0x40;
         testing::write_text(c, bytes);
       },
       testing::TEST_BACKUP_KEY_HEX, KEY_MISMATCH},
      {"authentic data that is no database",
       [&](Phone& p) {
         // This content decrypts and inflates to 5000 letters, so the mismatch message is expected
         // even though the key was right.
         testing::write_text(p.databases() / "msgstore.db.crypt15",
                             crypt15_of(testing::zlib_compress(std::string(5000, 'q'))));
       },
       testing::TEST_BACKUP_KEY_HEX, KEY_MISMATCH},
      {"a damaged key file",
       [](Phone& p) {
         p.put_encrypted("msgstore.db.crypt14");
         std::string key = testing::test_phone_key_file();
         key[70] ^= 0x01;  // inside the Google-ID salt, which the file's checksum covers
         testing::write_text(p.databases() / "key", key);
       },
       std::nullopt,
       "The 'key' file in the Databases folder is damaged or is not a WhatsApp key file."},
      {"a key file of the wrong shape",
       [](Phone& p) {
         p.put_encrypted("msgstore.db.crypt12");
         testing::write_text(p.databases() / "key", std::string(158, 'k'));
       },
       std::nullopt,
       "The 'key' file in the Databases folder is damaged or is not a WhatsApp key file."},
      {"a garbage header",
       [](Phone& p) {
         testing::write_text(p.databases() / "msgstore.db.crypt15", std::string(4000, '\x9d'));
       },
       testing::TEST_BACKUP_KEY_HEX, "msgstore.db.crypt15|not a WhatsApp backup", false},
      {"a container cut off in its header",
       [](Phone& p) {
         fs::path c = p.put_encrypted("msgstore.db.crypt15");
         testing::write_text(c, testing::read_text(c).substr(0, 12));
       },
       testing::TEST_BACKUP_KEY_HEX, "msgstore.db.crypt15|cut off", false},
      {"a crypt14 container named crypt15",
       [](Phone& p) {
         // The container is built as crypt14 and only then renamed, so name and content disagree.
         // The message must give the file's name and also the kind that was really found.
         fs::path c = p.put_encrypted("msgstore.db.crypt14");
         fs::rename(c, p.databases() / "msgstore.db.crypt15");
       },
       testing::TEST_BACKUP_KEY_HEX, "msgstore.db.crypt15|crypt14", false},
      {"a passkey-protected backup",
       [&](Phone& p) {
         testing::write_text(p.databases() / "msgstore.db.crypt15",
                             passkey_header + std::string(500, 'x'));
       },
       testing::TEST_BACKUP_KEY_HEX, "msgstore.db.crypt15|passkey|cannot be opened offline", false},
      {"an incremental backup's archive",
       [&](Phone& p) {
         testing::write_text(p.databases() / "msgstore.db.crypt15", crypt15_of(zip));
       },
       testing::TEST_BACKUP_KEY_HEX,
       "msgstore.db.crypt15|Incremental backups are not supported|choose the full msgstore backup",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Phone p;
    c.setup(p);
    // Taken after the setup, so the damage done on purpose is part of the state to be preserved.
    const auto before = testing::snapshot_tree(p.app.picked());
    try {
      p.open(c.key);
      ADD_FAILURE() << "opened";
    } catch (const UserError& e) {
      const std::string message = e.what();
      if (c.exact) {
        EXPECT_EQ(message, c.message);
      } else {
        // Checks each part between bars on its own. For "msgstore.db.crypt15|cut off" the first
        // bar is at 19, giving the file name; start becomes 20, no further bar is found, so the
        // end is the length 27 and the part is "cut off"; start is then 28 and the loop stops.
        for (std::size_t start = 0; start <= c.message.size();) {
          std::size_t bar = std::min(c.message.find('|', start), c.message.size());
          EXPECT_NE(message.find(c.message.substr(start, bar - start)), std::string::npos)
              << message;
          start = bar + 1;
        }
      }
      // The key never shows in a message.
      if (c.key && c.key->size() > 8) {
        EXPECT_EQ(message.find(c.key->substr(1, 8)), std::string::npos);
      }
    }
    // Nothing may remain in the working folder, not even a partly written or rejected database.
    EXPECT_EQ(entries_in(p.work), 0u);
    EXPECT_EQ(testing::snapshot_tree(p.app.picked()), before);
  }
}

TEST(OpenAndroid, ReportsTheDecryptionBeforeAskingForTheKey) {
  Phone p;
  p.put_encrypted("msgstore.db.crypt15");
  // The report is compared after the throw, because it has to be sent although the opening fails.
  EXPECT_THROW(p.open(std::nullopt), UserError);
  EXPECT_EQ(p.reports, std::vector<std::string>{"Decrypting msgstore.db.crypt15 \u2026"});
}

TEST(OpenAndroid, PassesFileSystemErrorsOnAndFlagsAFileThatIsNoDatabase) {
  {
    // Passing means ending in the empty handler below: the system error reaches the caller with
    // its own type instead of being reworded as a UserError.
    Phone p;  // a folder where the database should be: copying it fails
    fs::create_directories(p.databases() / "msgstore.db");
    try {
      p.open(std::nullopt);
      ADD_FAILURE() << "opened a folder";
    } catch (const UserError& e) {
      ADD_FAILURE() << "a file-system error became a user error: " << e.what();
    } catch (const std::system_error&) {
    }
  }
  {
    Phone p;
    // Copying this file works, so the error arises only when the copy is opened as a database, and
    // it must carry the kind of problem along with the text.
    p.app.add_database("msgstore.db", 1600000000, "plain text, no database");
    try {
      p.open(std::nullopt);
      ADD_FAILURE() << "opened a text file";
    } catch (const ChatDatabaseError& e) {
      EXPECT_EQ(e.problem(), ChatDatabaseError::Problem::damaged) << e.what();
    }
  }
}

TEST(OpenSource, OpensAnAndroidFolderThatRecognitionFound) {
  Phone p;
  p.put_encrypted("msgstore.db.crypt15");
  std::optional<Source> source = describe_android(p.app.picked(), "whatsapp");
  ASSERT_TRUE(source);
  // The folder "fresh" has not been created, unlike the working folder in the other tests, and no
  // report callback is given. The opening has to manage with both.
  WhatsAppData data = open_source(*source, spaced_key(), p.work / "fresh", {});
  EXPECT_EQ(data.platform, DataPlatform::android);
  EXPECT_EQ(open_reader(data)->chats().size(), 1u);
}

}  // namespace
}  // namespace talvex
