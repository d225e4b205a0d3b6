/*
 * Creates SQLite files from a fixed table list, minus whatever a schema omits, and fills them with
 * rows of name and value pairs. The IosStoreBuilder constructor clears old files, creates the
 * tables and opens a transaction; the add functions funnel through add_row, which filters a row
 * and hands it to insert, and finish commits and closes. The journal switch and the checkpoint
 * have to come before BEGIN, because SQLite does neither inside a transaction. The address book
 * writer shares the table and insert helpers but opens no explicit transaction.
 */
#include "support/ios_schema_builder.h"

#include <algorithm>
#include <stdexcept>

#include "support/temp_dir.h"

namespace talvex::testing {
namespace {

// Core Data declares its columns with these types; the affinities matter for how values are
// stored (TIMESTAMP is NUMERIC, so numeric text becomes a number, other text stays text).
const std::vector<TableDef> IOS_TABLES = {
    {"ZWACHATSESSION",
     {{"Z_PK", "INTEGER PRIMARY KEY"},
      {"Z_ENT", "INTEGER"},
      {"Z_OPT", "INTEGER"},
      {"ZARCHIVED", "INTEGER"},
      {"ZREMOVED", "INTEGER"},
      {"ZSESSIONTYPE", "INTEGER"},
      {"ZMESSAGECOUNTER", "INTEGER"},
      {"ZLASTMESSAGEDATE", "TIMESTAMP"},
      {"ZCONTACTJID", "VARCHAR"},
      {"ZPARTNERNAME", "VARCHAR"}}},
    {"ZWAMESSAGE",
     {{"Z_PK", "INTEGER PRIMARY KEY"},
      {"Z_ENT", "INTEGER"},
      {"Z_OPT", "INTEGER"},
      {"ZCHATSESSION", "INTEGER"},
      {"ZGROUPMEMBER", "INTEGER"},
      {"ZMEDIAITEM", "INTEGER"},
      {"ZISFROMME", "INTEGER"},
      {"ZMESSAGETYPE", "INTEGER"},
      {"ZMESSAGESTATUS", "INTEGER"},
      {"ZGROUPEVENTTYPE", "INTEGER"},
      {"ZSTARRED", "INTEGER"},
      {"ZSORT", "INTEGER"},
      {"ZMESSAGEDATE", "TIMESTAMP"},
      {"ZTEXT", "VARCHAR"},
      {"ZMESSAGEINFO", "INTEGER"},
      {"ZFROMJID", "VARCHAR"},
      {"ZTOJID", "VARCHAR"},
      {"ZSTANZAID", "VARCHAR"},
      {"ZPUSHNAME", "VARCHAR"}}},
    {"ZWAGROUPMEMBER",
     {{"Z_PK", "INTEGER PRIMARY KEY"},
      {"Z_ENT", "INTEGER"},
      {"Z_OPT", "INTEGER"},
      {"ZCHATSESSION", "INTEGER"},
      {"ZCONTACTNAME", "VARCHAR"},
      {"ZMEMBERJID", "VARCHAR"}}},
    {"ZWAMEDIAITEM",
     {{"Z_PK", "INTEGER PRIMARY KEY"},
      {"Z_ENT", "INTEGER"},
      {"Z_OPT", "INTEGER"},
      {"ZMESSAGE", "INTEGER"},
      {"ZLATITUDE", "FLOAT"},
      {"ZLONGITUDE", "FLOAT"},
      {"ZMEDIALOCALPATH", "VARCHAR"},
      {"ZMEDIAURL", "VARCHAR"},
      {"ZTITLE", "VARCHAR"},
      {"ZVCARDNAME", "VARCHAR"},
      {"ZVCARDSTRING", "VARCHAR"},
      {"ZFILESIZE", "INTEGER"},
      {"ZMOVIEDURATION", "INTEGER"},
      {"ZMETADATA", "BLOB"}}},
    {"ZWAMESSAGEINFO",
     {{"Z_PK", "INTEGER PRIMARY KEY"},
      {"Z_ENT", "INTEGER"},
      {"Z_OPT", "INTEGER"},
      {"ZMESSAGE", "INTEGER"},
      {"ZRECEIPTINFO", "BLOB"}}},
    {"ZWAPROFILEPUSHNAME",
     {{"Z_PK", "INTEGER PRIMARY KEY"},
      {"Z_ENT", "INTEGER"},
      {"Z_OPT", "INTEGER"},
      {"ZJID", "VARCHAR"},
      {"ZPUSHNAME", "VARCHAR"}}},
};

// Doubles embedded double quotes, SQLite's escape inside a quoted identifier: a"b becomes "a""b".
// Table and column names need this because they cannot be bound as parameters.
std::string quoted(const std::string& identifier) {
  std::string out = "\"";
  for (char c : identifier) out += (c == '"') ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Names are spliced into the SQL in quotes while values go through parameters, so a row with ZJID
// and ZPUSHNAME ends in ("ZJID", "ZPUSHNAME") VALUES (?, ?). The result is the rowid, which equals
// Z_PK where that column is declared INTEGER PRIMARY KEY.
std::int64_t insert(const Database& db, const std::string& table, const Row& row) {
  std::string names, marks;
  for (const auto& [column, value] : row) {
    names += (names.empty() ? "" : ", ") + quoted(column);
    marks += marks.empty() ? "?" : ", ?";
  }
  // SQLite rejects an empty column list, so a row without cells, for instance one whose columns
  // were all filtered out, takes DEFAULT VALUES and still gets a key.
  std::string sql =
      row.empty() ? "INSERT INTO " + quoted(table) + " DEFAULT VALUES"
                  : "INSERT INTO " + quoted(table) + " (" + names + ") VALUES (" + marks + ")";
  Statement st = db.prepare(sql);
  int i = 1;
  // Parameters count from 1 and follow the row's order, the same order in which the names were
  // collected above.
  for (const auto& cell : row) bind_value(st, i++, cell.second);
  st.step();
  return sqlite3_last_insert_rowid(db.handle());
}

// Types stay unquoted because "INTEGER PRIMARY KEY" carries a constraint as well as a type. At
// least one column is needed: SQLite does not accept empty parentheses.
void create_table(const Database& db, const std::string& name,
                  const std::vector<std::pair<std::string, std::string>>& columns) {
  std::string sql = "CREATE TABLE " + quoted(name) + " (";
  for (std::size_t i = 0; i < columns.size(); ++i)
    sql += (i ? ", " : "") + quoted(columns[i].first) + " " + columns[i].second;
  db.exec(sql + ")");
}

// The side files go too, since SQLite could take a leftover "-wal" or "-journal" for part of the
// new database. Errors are collected in `ec` and ignored, so nothing is thrown when a file is
// absent.
void remove_store(const fs::path& file) {
  for (const char* ending : {"", "-wal", "-shm", "-journal"}) {
    std::error_code ec;
    fs::remove(fs::path(file.string() + ending), ec);
  }
}

}  // namespace

// The list is filled during static initialisation, so static initialisers in other source files
// must not depend on it.
const std::vector<TableDef>& ios_tables() { return IOS_TABLES; }

void keep_log_on_close(const Database& db) {
  db.exec("PRAGMA wal_autocheckpoint=0");
  int done = 0;
  // SQLite reports the resulting state through `done`. It starts at 0, so a call that fails
  // without writing to it also ends in the exception.
  sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &done);
  if (!done) throw std::runtime_error("SQLite refused to keep the log on close");
}

// The last branch relies on std::string being the one alternative left. A type added to SqlValue
// needs its own branch, or std::get throws std::bad_variant_access.
void bind_value(Statement& st, int index, const SqlValue& value) {
  if (std::holds_alternative<std::nullptr_t>(value))
    st.bind_null(index);
  else if (auto* i = std::get_if<std::int64_t>(&value))
    st.bind(index, *i);
  else if (auto* d = std::get_if<double>(&value))
    st.bind(index, *d);
  else if (auto* blob = std::get_if<SqlBlob>(&value))
    st.bind_blob(index, blob->bytes);
  else
    st.bind(index, std::string_view(std::get<std::string>(value)));
}

// If a step in here throws, the destructor does not run, so finish() is not called on a half-built
// store.
IosStoreBuilder::IosStoreBuilder(fs::path file, IosSchema schema)
    : file_(std::move(file)), schema_(std::move(schema)) {
  if (file_.has_parent_path()) fs::create_directories(file_.parent_path());
  remove_store(file_);
  db_ = Database::open_readwrite(file_);
  // Test stores are thrown away: waiting for the disk on every row only slows the tests.
  db_.exec("PRAGMA synchronous=OFF");
  if (schema_.wal) db_.exec("PRAGMA journal_mode=WAL");
  // Omitting "ZWAMESSAGE.ZSORT" leaves that table 18 of its 19 columns; omitting "ZWAMESSAGE"
  // skips it altogether. Without Z_PK a table still has SQLite's hidden rowid, which is then what
  // the adds return.
  for (const TableDef& table : IOS_TABLES) {
    if (schema_.omit.count(table.name)) continue;
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& column : table.columns)
      if (keeps(table.name, column.first)) kept.push_back(column);
    create_table(db_, table.name, kept);
  }
  if (schema_.wal) {
    // The tables go into the main file; every row added later stays in the log, and closing
    // leaves the log as it is instead of folding it back.
    db_.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    keep_log_on_close(db_);
  }
  // One transaction for all the rows: a commit per row writes the journal and the file and takes
  // the file's locks each time, which made a store of tens of thousands of rows take over a
  // minute under Wine.
  db_.exec("BEGIN");
}

// Destructors are noexcept by default, so an exception from the commit would end the program here.
// Call finish() directly where a test should see it.
IosStoreBuilder::~IosStoreBuilder() { finish(); }

// The open connection doubles as the "not finished" flag. COMMIT pairs with the constructor's
// BEGIN and has to precede the close, because SQLite rolls back a transaction that is still open
// then.
void IosStoreBuilder::finish() {
  if (!db_.is_open()) return;
  db_.exec("COMMIT");
  db_.close();
}

// Matches are exact and case-sensitive, and an omitted table takes its columns with it.
bool IosStoreBuilder::keeps(const std::string& table, const std::string& column) const {
  return !schema_.omit.count(table) && !schema_.omit.count(table + "." + column);
}

// The check for a finished store comes first, so a late add throws even for an omitted table.
// Cells are dropped by the omission list alone: a misspelt column name still reaches SQLite, which
// refuses the statement.
std::int64_t IosStoreBuilder::add_row(const std::string& table, const Row& row) {
  if (!db_.is_open()) throw std::logic_error("the store is already finished");
  if (schema_.omit.count(table)) return 0;
  Row kept;
  for (const auto& cell : row)
    if (keeps(table, cell.first)) kept.push_back(cell);
  return insert(db_, table, kept);
}

// Overrides replace a default in place, so that the INSERT does not name a column twice. A message
// row of ZMESSAGETYPE 1 and ZTEXT "hi" becomes ZISFROMME 0, ZMESSAGETYPE 1, ZTEXT "hi". Defaults
// for omitted columns disappear later, in add_row.
std::int64_t IosStoreBuilder::add_with_defaults(const std::string& table, Row defaults,
                                                const Row& row) {
  for (const auto& cell : row) {
    auto same = [&](const auto& d) { return d.first == cell.first; };
    auto it = std::find_if(defaults.begin(), defaults.end(), same);
    if (it != defaults.end())
      it->second = cell.second;
    else
      defaults.push_back(cell);
  }
  return add_row(table, defaults);
}

std::int64_t IosStoreBuilder::add_chat(const Row& row) {
  return add_with_defaults("ZWACHATSESSION",
                           {{"ZSESSIONTYPE", 0}, {"ZARCHIVED", 0}, {"ZREMOVED", 0}}, row);
}

std::int64_t IosStoreBuilder::add_message(const Row& row) {
  return add_with_defaults("ZWAMESSAGE", {{"ZISFROMME", 0}, {"ZMESSAGETYPE", 0}}, row);
}

std::int64_t IosStoreBuilder::add_member(const Row& row) { return add_row("ZWAGROUPMEMBER", row); }

std::int64_t IosStoreBuilder::add_media(const Row& row) { return add_row("ZWAMEDIAITEM", row); }

// The media row goes first because the message stores its key. The link runs one way: the media
// row's ZMESSAGE stays NULL. With ZWAMEDIAITEM omitted the key is 0, which the message then stores
// as ZMEDIAITEM.
std::int64_t IosStoreBuilder::add_photo(std::int64_t chat, double date, const std::string& path) {
  const std::int64_t item = add_media({{"ZMEDIALOCALPATH", path}});
  return add_message({{"ZCHATSESSION", chat},
                      {"ZMESSAGEDATE", date},
                      {"ZMESSAGETYPE", std::int64_t{1}},
                      {"ZMEDIAITEM", item}});
}

std::int64_t IosStoreBuilder::add_pushname(const std::string& jid, const std::string& name) {
  return add_row("ZWAPROFILEPUSHNAME", {{"ZJID", jid}, {"ZPUSHNAME", name}});
}

void write_contacts_db(const fs::path& file, const std::vector<Row>& rows,
                       const std::vector<std::string>& columns) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  remove_store(file);
  Database db = Database::open_readwrite(file);
  std::vector<std::pair<std::string, std::string>> declared = {{"Z_PK", "INTEGER PRIMARY KEY"}};
  for (const std::string& name : columns) declared.emplace_back(name, "VARCHAR");
  create_table(db, "ZWAADDRESSBOOKCONTACT", declared);
  // Unlike add_row, this keeps just the names listed in `columns`. With the default list a Z_PK
  // given in a row is dropped too, and the keys run 1, 2, 3 in row order.
  for (const Row& row : rows) {
    Row kept;
    for (const auto& cell : row)
      if (std::find(columns.begin(), columns.end(), cell.first) != columns.end())
        kept.push_back(cell);
    insert(db, "ZWAADDRESSBOOKCONTACT", kept);
  }
}

// The folder is created up front so that it exists even for an empty `files`. Media paths must be
// relative, because joining an absolute path with "/" discards the folder.
fs::path write_media_folder(const fs::path& root,
                            const std::vector<std::pair<std::string, std::string>>& files) {
  fs::path folder = root / "Message";
  fs::create_directories(folder);
  for (const auto& [local_path, contents] : files) write_text(folder / local_path, contents);
  return folder;
}

}  // namespace talvex::testing
