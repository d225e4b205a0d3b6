/*
 * Checks how a chat database is opened, how its table columns and address book are read, and how
 * its files are copied to a working folder. Each test builds small SQLite or text files in a
 * temporary folder, runs the real code on them and compares what comes back. The helpers share one
 * order: a store is finished, and an address book written, before anything opens them, because
 * contacts are expected as soon as opening returns. The temporary folder is declared before the
 * data that uses it, so it is destroyed after the connection. Failures of opening are told apart
 * by the problem that the thrown error carries, while unreadable address books just give no
 * contacts.
 */
#include "opening/whatsapp_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/ios_schema_builder.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::Row;
using testing::TempDir;

// Counts the statements that the engine starts whose text holds `needle` (statements that the
// engine runs internally on the same connection count too, so pick a needle only ours holds).
struct StatementCounter {
  std::string needle;
  int count = 0;

  void attach(sqlite3* db) {
    // The engine keeps this raw pointer, so the counter must stay at the same address for as long
    // as statements run on the connection. A connection has one trace callback, so attaching a
    // second counter would replace the first.
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &StatementCounter::on_statement, this);
  }
  // For this event the last argument is the SQL text with its placeholders unexpanded. Bound
  // values therefore never appear in it, and a needle has to come from the statement's own
  // wording, not from a table name passed as a parameter.
  static int on_statement(unsigned, void* self, void*, void* sql) {
    auto* counter = static_cast<StatementCounter*>(self);
    std::string text = static_cast<const char*>(sql);
    if (text.find(counter->needle) != std::string::npos) ++counter->count;
    return 0;
  }
};

WhatsAppData open_store(const fs::path& db) {
  return WhatsAppData(db, std::make_unique<FolderMedia>(db.parent_path()), db.parent_path());
}

TEST(WhatsAppDataColumns, ListsColumnsAndAsksTheEngineOncePerTable) {
  TempDir dir;
  // ZSORT is left out so that the check below can tell columns read from the file from a fixed
  // list of expected ones.
  testing::IosStoreBuilder store(dir / "ChatStorage.sqlite",
                                 testing::IosSchema().without("ZWAMESSAGE.ZSORT"));
  store.finish();
  WhatsAppData data = open_store(dir / "ChatStorage.sqlite");
  StatementCounter counter{"pragma_table_info("};
  // Attached after opening, so statements run by the constructor are not counted. The total of 2
  // is then one query for ZWAMESSAGE and one for the table that does not exist.
  counter.attach(data.conn.handle());

  const ColumnSet& message = data.columns("ZWAMESSAGE");
  EXPECT_TRUE(message.count("ZTEXT"));
  EXPECT_TRUE(message.count("ztext")) << "identifiers compare without regard to case";
  EXPECT_FALSE(message.count("ZSORT"));
  EXPECT_TRUE(data.columns("ZNOSUCHTABLE").empty());
  EXPECT_EQ(counter.count, 2);

  data.columns("ZWAMESSAGE");
  EXPECT_TRUE(data.columns("ZNOSUCHTABLE").empty());
  EXPECT_EQ(counter.count, 2) << "a cached table, even an absent one, is not asked again";
}

TEST(WhatsAppDataColumns, TakesTableNamesAsValuesNotAsSql) {
  TempDir dir;
  testing::IosStoreBuilder store(dir / "ChatStorage.sqlite");
  store.finish();
  WhatsAppData data = open_store(dir / "ChatStorage.sqlite");
  EXPECT_TRUE(data.columns("ZWAMESSAGE); DROP TABLE ZWAMESSAGE; --").empty());
  // Pasted into SQL, the quoted form would name the real table. As a value the quotes are part of
  // the name, so no table matches.
  EXPECT_TRUE(data.columns("\"ZWAMESSAGE\"").empty());
  // ZWAMESSAGE itself is asked for only now, after the hostile name, so a non-empty answer also
  // shows that the table was not dropped.
  EXPECT_FALSE(data.columns("ZWAMESSAGE").empty());
}

TEST(WhatsAppDataColumns, IsEmptyAfterTheConnectionIsClosed) {
  TempDir dir;
  testing::IosStoreBuilder store(dir / "ChatStorage.sqlite");
  store.finish();
  WhatsAppData data = open_store(dir / "ChatStorage.sqlite");
  data.close();
  // Closing twice must be harmless. The table was not asked for before closing, so the empty
  // answer below covers a lookup that has no earlier result to fall back on.
  data.close();
  EXPECT_FALSE(data.conn.is_open());
  EXPECT_TRUE(data.columns("ZWAMESSAGE").empty());
}

// An empty store with an address book of one name beside it, opened.
WhatsAppData open_store_with_address_book(const fs::path& dir) {
  testing::IosStoreBuilder store(dir / "ChatStorage.sqlite");
  store.finish();
  testing::write_contacts_db(dir / "ContactsV2.sqlite",
                             {{{"ZFULLNAME", "Sam Lee"}, {"ZPHONENUMBER", "+1 555-0123"}}});
  return open_store(dir / "ChatStorage.sqlite");
}

TEST(WhatsAppData, LoadsTheAddressBookBesideTheDatabase) {
  TempDir dir;
  WhatsAppData data = open_store_with_address_book(dir.path());
  EXPECT_EQ(data.contacts, (ContactMap{{"15550123@s.whatsapp.net", "Sam Lee"}}));
  EXPECT_EQ(data.platform, DataPlatform::ios);
}

TEST(WhatsAppData, HasNoContactsWithoutAnAddressBook) {
  TempDir dir;
  testing::IosStoreBuilder store(dir / "ChatStorage.sqlite");
  store.finish();
  EXPECT_TRUE(open_store(dir / "ChatStorage.sqlite").contacts.empty());
}

std::int64_t cache_size(const Database& conn) {
  Statement pragma = conn.prepare("PRAGMA cache_size");
  EXPECT_TRUE(pragma.step());
  return pragma.get_int(0);
}

TEST(WhatsAppData, AnotherThreadsConnectionKeepsTheSameContactsAndASmallPageCache) {
  TempDir dir;
  WhatsAppData data = open_store_with_address_book(dir.path());
  WhatsAppData other = data.another_connection(nullptr);
  EXPECT_EQ(other.contacts, data.contacts);
  // Negative sizes are KiB; the connection the source was opened with keeps the engine's own.
  EXPECT_EQ(cache_size(other.conn), -512);
  // A freshly opened connection serves as the baseline, because the engine's default depends on
  // how it was built.
  EXPECT_EQ(cache_size(data.conn),
            cache_size(Database::open_readonly(dir / "ChatStorage.sqlite")));
}

// A database holding just the tables named, each with one column.
void write_tables(const fs::path& file, const std::vector<std::string>& tables) {
  fs::create_directories(file.parent_path());
  Database db = Database::open_readwrite(file);
  // Gives every database a table that recognition has to look past, including the ones that must
  // open.
  db.exec("CREATE TABLE unrelated (x)");
  for (const std::string& table : tables) db.exec("CREATE TABLE \"" + table + "\" (x)");
}

// A database whose first page holds a valid header but a damaged table of contents.
void write_damaged(const fs::path& file) {
  write_tables(file, {"ZWACHATSESSION", "ZWAMESSAGE"});
  // The connection closed when write_tables returned, so the bytes read here are the finished
  // database.
  std::string bytes = testing::read_text(file);
  // The SQLite header fills bytes 0 to 99 and the schema's root page starts its own header at byte
  // 100. Overwriting 100 to 511 keeps the file recognisable as SQLite while its schema cannot be
  // read; 512 is the smallest page size, so the damage stays within the first page.
  std::fill(bytes.begin() + 100, bytes.begin() + 512, '\xFF');
  testing::write_text(file, bytes);
}

TEST(WhatsAppData, SaysWhatIsWrongWithAFileThatIsNoChatDatabase) {
  using Problem = ChatDatabaseError::Problem;
  using Writer = std::function<void(const fs::path&)>;
  // The inner lambda copies the names because the parameter is gone by the time the writer runs; a
  // reference would dangle. The same holds for the text writer below.
  auto tables = [](std::vector<std::string> names) -> Writer {
    return [names](const fs::path& f) { write_tables(f, names); };
  };
  auto text = [](std::string bytes) -> Writer {
    return [bytes](const fs::path& f) { testing::write_text(f, bytes); };
  };
  const std::vector<std::string> ios = {"ZWACHATSESSION", "ZWAMESSAGE"};
  TempDir dir;
  // An empty file is a valid SQLite database without tables, so it is expected as no_chat_table
  // and not as damaged. Chats alone are not enough on either platform, whereas the older Android
  // layout needs only its messages table.
  struct Case {
    std::string what;
    Writer write;  // empty: no file
    DataPlatform platform;
    std::optional<Problem> problem;  // absent: opens
  } cases[] = {
      {"random bytes", text(std::string(4096, 'x')), DataPlatform::ios, Problem::damaged},
      {"a damaged first page", write_damaged, DataPlatform::ios, Problem::damaged},
      {"no file", nullptr, DataPlatform::ios, Problem::missing},
      {"an empty file", text(""), DataPlatform::ios, Problem::no_chat_table},
      {"other tables", tables({"notes"}), DataPlatform::ios, Problem::no_chat_table},
      {"chats without messages", tables({"ZWACHATSESSION"}), DataPlatform::ios, Problem::no_chat_table},
      {"iPhone tables", tables(ios), DataPlatform::ios, std::nullopt},
      {"iPhone tables on Android", tables(ios), DataPlatform::android, Problem::no_chat_table},
      {"Android tables", tables({"chat", "message"}), DataPlatform::android, std::nullopt},
      {"Android tables before 2021", tables({"messages"}), DataPlatform::android, std::nullopt},
      {"Android chats without messages", tables({"chat"}), DataPlatform::android, Problem::no_chat_table},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own folder, numbered from 1 in table order, so that no case sees
    // another's files.
    const fs::path file = dir / std::to_string(++n) / "ChatStorage.sqlite";
    if (c.write) c.write(file);
    try {
      WhatsAppData data(file, std::make_unique<FolderMedia>(dir.path()), file.parent_path(),
                        c.platform);
      EXPECT_FALSE(c.problem) << c.what << ": opened";
    } catch (const ChatDatabaseError& e) {
      // Wrapping the problem in an optional lets a case that should have opened fail here with its
      // name, since a value never equals an absent one. Other exception types are not caught and
      // fail the test.
      EXPECT_EQ(std::optional(e.problem()), c.problem) << c.what << ": " << e.what();
    }
  }
  // Folder 3 belongs to the "no file" case, whose writer is empty, so only the opening could have
  // created it. Inserting a case before that one shifts the number.
  EXPECT_FALSE(fs::exists(dir / "3")) << "a failed opening creates nothing";
}

TEST(LoadContacts, KeysNamesByJidPhoneAndLinkedId) {
  TempDir dir;
  // The rows cover trimming, a repeated key, several keys for one person, a number without digits,
  // blank and null names, a number stored as an integer, non-ASCII digits and blank identifiers.
  testing::write_contacts_db(
      dir / "ContactsV2.sqlite",
      {
          {{"ZFULLNAME", " Sam Lee "}, {"ZPHONENUMBER", "+1 555-0123"}},
          {{"ZFULLNAME", "Second Sam"}, {"ZPHONENUMBER", "15550123"}},
          {{"ZFULLNAME", "Ana"},
           {"ZWHATSAPPID", "4915112345@s.whatsapp.net"},
           {"ZLID", "98765432100123@lid"},
           {"ZPHONENUMBER", "+49 151 12345"}},
          {{"ZFULLNAME", "No Digits"}, {"ZPHONENUMBER", "n/a"}},
          {{"ZFULLNAME", "   "}, {"ZPHONENUMBER", "+44 20 7946"}},
          {{"ZFULLNAME", nullptr}, {"ZPHONENUMBER", "+44 20 7947"}},
          {{"ZFULLNAME", "Number"}, {"ZPHONENUMBER", std::int64_t{33612345678}}},
          {{"ZFULLNAME", "Arabic"}, {"ZPHONENUMBER", "+\u0669\u0666\u0666 \u0665\u0660"}},
          {{"ZFULLNAME", "Empty"}, {"ZWHATSAPPID", ""}, {"ZLID", "  "}},
      });
  // Both Sams reduce to 15550123 and the earlier row's name stays. Ana's phone number gives the
  // same key as her ZWHATSAPPID, so her three values make two entries. Arabic digits count as
  // digits and are kept as written, not converted.
  ContactMap expected = {
      {"15550123@s.whatsapp.net", "Sam Lee"},
      {"4915112345@s.whatsapp.net", "Ana"},
      {"98765432100123@lid", "Ana"},
      {"33612345678@s.whatsapp.net", "Number"},
      {"\u0669\u0666\u0666\u0665\u0660@s.whatsapp.net", "Arabic"},
  };
  EXPECT_EQ(load_contacts(dir / "ContactsV2.sqlite"), expected);
}

TEST(LoadContacts, IsEmptyWithoutNamesKeysTableOrDatabase) {
  TempDir dir;
  Row row = {{"ZFULLNAME", "Sam"},
             {"ZWHATSAPPID", "1@s.whatsapp.net"},
             {"ZLID", "2@lid"},
             {"ZPHONENUMBER", "3"}};
  // The last argument decides which columns the table has, so the same full row loses first its
  // keys and then its name.
  testing::write_contacts_db(dir / "nokeys.sqlite", {row}, {"ZFULLNAME"});
  testing::write_contacts_db(dir / "noname.sqlite", {row}, {"ZWHATSAPPID", "ZLID", "ZPHONENUMBER"});
  {
    // The inner scope closes this connection before the file is read. The columns are right here
    // and only the table name is wrong.
    Database other = Database::open_readwrite(dir / "notable.sqlite");
    other.exec("CREATE TABLE ZOTHER (ZFULLNAME, ZPHONENUMBER)");
  }
  testing::write_text(dir / "garbage.sqlite", std::string(2048, 'g'));
  for (const char* name :
       {"nokeys.sqlite", "noname.sqlite", "notable.sqlite", "garbage.sqlite", "absent.sqlite"}) {
    EXPECT_TRUE(load_contacts(dir / name).empty()) << name;
  }
}

TEST(LoadContacts, UsesTheKeyColumnsThatExist) {
  TempDir dir;
  // ZWHATSAPPID is missing, and a query that named it regardless would fail as a whole and lose
  // the two keys that do exist.
  testing::write_contacts_db(
      dir / "c.sqlite", {{{"ZFULLNAME", "Sam"}, {"ZLID", "5@lid"}, {"ZPHONENUMBER", "+1 (555)"}}},
      {"ZFULLNAME", "ZPHONENUMBER", "ZLID"});
  EXPECT_EQ(load_contacts(dir / "c.sqlite"),
            (ContactMap{{"5@lid", "Sam"}, {"1555@s.whatsapp.net", "Sam"}}));
}

struct FileFacts {
  std::string contents;
  long long mtime;
  unsigned mode;
};

FileFacts facts(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  // The mask drops the file type bits and keeps the permission bits, so the mode can be compared
  // with a plain 0600.
  return {testing::read_text(file), static_cast<long long>(st.st_mtime), st.st_mode & 07777u};
}

void expect_copy(const fs::path& from, const fs::path& to) {
  FileFacts a = facts(from), b = facts(to);
  EXPECT_EQ(a.contents, b.contents) << to;
  EXPECT_EQ(a.mtime, b.mtime) << to;
  // Working copies are this user's alone, whatever the source allowed.
  EXPECT_EQ(b.mode, 0600u) << to;
}

TEST(CopyDbFiles, CopiesTheStoreAndAddressBookWithCompanionsAndTimes) {
  TempDir dir;
  fs::path src = dir / "src";
  const char* names[] = {"ChatStorage.sqlite", "ChatStorage.sqlite-wal", "ChatStorage.sqlite-shm",
                         "ContactsV2.sqlite", "ContactsV2.sqlite-wal"};
  long long time = 1600000000;
  for (const char* name : names) {
    testing::write_text(src / name, std::string("data of ") + name);
    // Every file gets its own time, from 1600000100 to 1600000500, so a copy stamped with the
    // current time or with another file's time is noticed.
    testing::set_mtime(src / name, time += 100);
  }
  // Set after writing, since the file is then read-only. A copy that kept the source's mode would
  // have 0440 and fail the check for 0600.
  fs::permissions(src / "ChatStorage.sqlite", fs::perms::owner_read | fs::perms::group_read);
  testing::write_text(src / "Other.sqlite", "not copied");

  fs::path result = copy_db_files(src / "ChatStorage.sqlite", dir / "work" / "deep");
  EXPECT_EQ(result, dir / "work" / "deep" / "ChatStorage.sqlite");
  for (const char* name : names) expect_copy(src / name, dir / "work" / "deep" / name);
  // The address book has a log but no -shm file here, and a missing companion must be skipped, not
  // created.
  EXPECT_FALSE(fs::exists(dir / "work" / "deep" / "ContactsV2.sqlite-shm"));
  EXPECT_FALSE(fs::exists(dir / "work" / "deep" / "Other.sqlite"));
}

TEST(CopyDbFiles, CopiesADifferentlyNamedFileAsTheStoreItself) {
  TempDir dir;
  fs::path src = dir / "src";
  testing::write_text(src / "old-phone.sqlite", "the file the user named");
  testing::write_text(src / "old-phone.sqlite-wal", "its log");
  testing::write_text(src / "ChatStorage.sqlite", "a different store");
  testing::write_text(src / "ChatStorage.sqlite-shm", "the different store's index");
  testing::write_text(src / "ContactsV2.sqlite", "address book");
  testing::write_text(src / "CallHistory.sqlite", "calls");
  testing::write_text(src / "CallHistory.sqlite-wal", "calls' log");

  // The named file and its log take the store's standard name: old-phone.sqlite-wal becomes
  // ChatStorage.sqlite-wal. The ChatStorage.sqlite beside it is ignored along with its -shm, while
  // the address book and call history keep their names.
  fs::path result = copy_db_files(src / "old-phone.sqlite", dir / "work");
  EXPECT_EQ(testing::read_text(result), "the file the user named");
  EXPECT_EQ(testing::read_text(dir / "work" / "ChatStorage.sqlite-wal"), "its log");
  EXPECT_FALSE(fs::exists(dir / "work" / "ChatStorage.sqlite-shm"))
      << "a companion of another store would corrupt the named one";
  EXPECT_EQ(testing::read_text(dir / "work" / "ContactsV2.sqlite"), "address book");
  EXPECT_EQ(testing::read_text(dir / "work" / "CallHistory.sqlite"), "calls");
  EXPECT_EQ(testing::read_text(dir / "work" / "CallHistory.sqlite-wal"), "calls' log");
  EXPECT_FALSE(fs::exists(dir / "work" / "old-phone.sqlite"));
}

TEST(CopyDbFiles, GivesTheStorePathEvenWhenNothingWasCopied) {
  TempDir dir;
  // The source folder does not exist, yet the call succeeds and creates the target folder. A
  // returned path is therefore no proof that a store is there.
  fs::path result = copy_db_files(dir / "src" / "ChatStorage.sqlite", dir / "work");
  EXPECT_EQ(result, dir / "work" / "ChatStorage.sqlite");
  EXPECT_TRUE(fs::is_directory(dir / "work"));
  EXPECT_TRUE(fs::is_empty(dir / "work"));
}

TEST(CopyDbFiles, LeavesAStoreThatIsAlreadyInPlaceIntact) {
  TempDir dir;
  testing::write_text(dir / "ChatStorage.sqlite", "keep me");
  // Source and target are the same file, so emptying or removing the target before copying would
  // destroy the only copy.
  copy_db_files(dir / "ChatStorage.sqlite", dir.path());
  EXPECT_EQ(testing::read_text(dir / "ChatStorage.sqlite"), "keep me");
}

}  // namespace
}  // namespace talvex
