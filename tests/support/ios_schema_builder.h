#pragma once

// Builders of small databases in the messenger's iPhone schema, for tests of opening, reading
// and exporting. They write real SQLite files into a test's temporary folder.
//
//   IosStoreBuilder store(dir / "ChatStorage.sqlite", IosSchema().without("ZWAMESSAGE.ZSORT"));
//   auto chat = store.add_chat({{"ZCONTACTJID", "15555550123@s.whatsapp.net"},
//                               {"ZPARTNERNAME", "Sam"}});
//   store.add_message({{"ZCHATSESSION", chat}, {"ZMESSAGEDATE", 7e8}, {"ZTEXT", "hello"}});
//   store.finish();
//
// Rows name the schema's own columns. Leave out optional pieces with IosSchema::without
// ("ZWAMESSAGE.ZSORT" drops one column, "ZWAPROFILEPUSHNAME" a whole table); any column or table
// may be left out, so that tests of broken databases can drop required ones too. Values given
// for a left-out column are dropped silently, and a row for a left-out table is not written (its
// add returns 0), so one table of cases can share one fill function.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "opening/whatsapp_data.h"
#include "sources/sqlite.h"
#include "support/temp_dir.h"

namespace talvex::testing {

namespace fs = std::filesystem;

// Bytes stored as a BLOB.
struct SqlBlob {
  std::string bytes;
};
// One stored value in any of SQLite's storage classes.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string, SqlBlob>;
// Column name -> value, in insertion order.
using Row = std::vector<std::pair<std::string, SqlValue>>;

struct IosSchema {
  // "TABLE.COLUMN" or "TABLE" to leave out.
  std::set<std::string> omit;
  // Journal in WAL mode and leave the rows only in "<file>-wal" (with its "-shm"), as a live
  // store that was copied while the app ran: the main file then holds just the empty tables.
  bool wal = false;

  IosSchema& without(const std::string& table_or_column) {
    omit.insert(table_or_column);
    return *this;
  }
  IosSchema& live_wal() {
    wal = true;
    return *this;
  }
};

// Makes closing `db`, a connection in WAL mode, leave its log as it is instead of folding it back
// into the main file (no automatic checkpoints either). Throws when the engine refuses.
void keep_log_on_close(const Database& db);

// The tables and columns the builder creates (before omissions), for tests that loop over them.
struct TableDef {
  std::string name;
  std::vector<std::pair<std::string, std::string>> columns;  // name, declared type
};
const std::vector<TableDef>& ios_tables();

// Creates a fresh store at `file` (replacing one that is there) and fills it in one
// transaction, which finish() (or the destructor) commits: until then another connection, or a
// copy of the file, sees the tables without rows, so a test reads the store only after finish().
// Throws DatabaseError when SQLite refuses a statement.
class IosStoreBuilder {
 public:
  explicit IosStoreBuilder(fs::path file, IosSchema schema = {});
  ~IosStoreBuilder();
  IosStoreBuilder(const IosStoreBuilder&) = delete;
  IosStoreBuilder& operator=(const IosStoreBuilder&) = delete;

  // Each adds one row and returns its Z_PK (give {"Z_PK", n} to choose it). Columns that the
  // row does not name are NULL, except these defaults, which the row may override:
  // ZWACHATSESSION: ZSESSIONTYPE 0, ZARCHIVED 0, ZREMOVED 0.
  std::int64_t add_chat(const Row& row = {});
  // ZWAMESSAGE: ZISFROMME 0, ZMESSAGETYPE 0. Dates (ZMESSAGEDATE) are seconds since
  // 2001-01-01 UTC, as an integer, a real or (for odd stores) text.
  std::int64_t add_message(const Row& row);
  // ZWAGROUPMEMBER (ZCONTACTNAME, ZMEMBERJID, ZCHATSESSION).
  std::int64_t add_member(const Row& row);
  // ZWAMEDIAITEM (ZMEDIALOCALPATH, ZTITLE, ZVCARDNAME, ZVCARDSTRING, ZLATITUDE, ZLONGITUDE,
  // ZMEDIAURL, ZMESSAGE).
  std::int64_t add_media(const Row& row);
  // A photo message (type 1) of `chat` at `date` whose media item has the local path `path`;
  // returns the message's key.
  std::int64_t add_photo(std::int64_t chat, double date, const std::string& path);
  std::int64_t add_pushname(const std::string& jid, const std::string& name);
  // Any table, without defaults; left-out columns are dropped.
  std::int64_t add_row(const std::string& table, const Row& row);

  // Commits the rows and closes the store; in WAL mode the "-wal" and "-shm" files stay. Further
  // adds are errors; a second call does nothing. The destructor calls it.
  void finish();
  const fs::path& path() const { return file_; }

 private:
  bool keeps(const std::string& table, const std::string& column) const;
  std::int64_t add_with_defaults(const std::string& table, Row defaults, const Row& row);
  fs::path file_;
  IosSchema schema_;
  Database db_;
};

// The address book's columns besides Z_PK, all of them by default.
inline const std::vector<std::string> CONTACT_COLUMNS = {"ZFULLNAME", "ZWHATSAPPID", "ZLID",
                                                         "ZPHONENUMBER"};

// Writes an address book in the "ContactsV2.sqlite" schema at `file` (any name): the table
// ZWAADDRESSBOOKCONTACT with Z_PK and `columns`, and the rows in order (values of columns not
// in `columns` are dropped).
void write_contacts_db(const fs::path& file, const std::vector<Row>& rows,
                       const std::vector<std::string>& columns = CONTACT_COLUMNS);

// Writes each (media path, contents) pair below "<root>/Message" and returns that folder, the
// shape of the Mac app's and a loose database's media area.
fs::path write_media_folder(const fs::path& root,
                            const std::vector<std::pair<std::string, std::string>>& files);

// A store being built in its own temporary folder, opened as a source once filled.
struct IosTestStore {
  TempDir dir;
  IosStoreBuilder build;

  explicit IosTestStore(IosSchema schema = {})
      : build(dir / "ChatStorage.sqlite", std::move(schema)) {}
  // Finishes the store and opens it with its folder as the media folder.
  WhatsAppData open() {
    build.finish();
    return WhatsAppData(dir / "ChatStorage.sqlite", std::make_unique<FolderMedia>(dir.path()),
                        dir.path());
  }
};

// Binds a SqlValue to a statement parameter (from 1).
void bind_value(Statement& st, int index, const SqlValue& value);

}  // namespace talvex::testing
