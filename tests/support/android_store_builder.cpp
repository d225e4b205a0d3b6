/*
 * Makes SQLite files shaped like a message store, fills them with rows and wraps them in encrypted
 * containers. A schema's choices filter one list of table definitions as the file is created, and
 * the builder then works inside one transaction that finish() commits. The add methods end in
 * add_row, which asks the database which columns a table has and drops cells it cannot hold, so
 * the same calls work on full, reduced and existing databases. Ids returned by one add are passed
 * to the next, so parents come first. encrypt_android_store reads the database file from disk, so
 * finish the builder before calling it.
 */
#include "support/android_store_builder.h"

#include <algorithm>

#include <sqlite3.h>

#include "support/temp_dir.h"

namespace talvex::testing {
namespace {

using Columns = std::vector<std::pair<std::string, std::string>>;

// The old layout's messages, whose columns its table of quoted copies shares.
Columns old_message_columns() {
  return {{"_id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
          {"key_remote_jid", "TEXT NOT NULL"},
          {"key_from_me", "INTEGER"},
          {"key_id", "TEXT NOT NULL"},
          {"status", "INTEGER"},
          {"data", "TEXT"},
          {"timestamp", "INTEGER"},
          {"media_mime_type", "TEXT"},
          {"media_wa_type", "TEXT"},
          {"media_size", "INTEGER"},
          {"media_name", "TEXT"},
          {"media_caption", "TEXT"},
          {"media_duration", "INTEGER"},
          {"latitude", "REAL"},
          {"longitude", "REAL"},
          {"thumb_image", "TEXT"},
          {"remote_resource", "TEXT"},
          {"starred", "INTEGER"},
          {"quoted_row_id", "INTEGER"}};
}

// The 2021 layout's tables with the columns the reader uses and a few it does not, declared as
// the app declares them.
std::vector<TableDef> tables_def(bool older_lid_columns) {
  // In the current form the LID's own jid id is the primary key, so a second row for the same LID
  // is refused. The older form has a separate _id and accepts repeats.
  Columns lid_map = older_lid_columns ? Columns{{"_id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
                                                {"lid_jid_row_id", "INTEGER NOT NULL"},
                                                {"pn_jid_row_id", "INTEGER NOT NULL"}}
                                      : Columns{{"lid_row_id", "INTEGER PRIMARY KEY NOT NULL"},
                                                {"jid_row_id", "INTEGER NOT NULL"}};
  // No column declares a foreign key, so SQLite checks none of the row ids that link these tables,
  // and a test may store dangling ones. The old layout's tables are listed here too; fresh_db
  // decides whether they are created.
  return {
      {"jid",
       {{"_id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
        {"user", "TEXT NOT NULL"},
        {"server", "TEXT NOT NULL"},
        {"agent", "INTEGER"},
        {"device", "INTEGER"},
        {"type", "INTEGER"},
        {"raw_string", "TEXT"}}},
      {"chat",
       {{"_id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
        {"jid_row_id", "INTEGER UNIQUE"},
        {"hidden", "INTEGER"},
        {"subject", "TEXT"},
        {"created_timestamp", "INTEGER"},
        {"archived", "INTEGER"},
        {"sort_timestamp", "INTEGER"}}},
      {"message",
       {{"_id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
        {"chat_row_id", "INTEGER NOT NULL"},
        {"from_me", "INTEGER NOT NULL"},
        {"key_id", "TEXT NOT NULL"},
        {"sender_jid_row_id", "INTEGER"},
        {"status", "INTEGER"},
        {"timestamp", "INTEGER"},
        {"received_timestamp", "INTEGER"},
        {"message_type", "INTEGER"},
        {"text_data", "TEXT"},
        {"starred", "INTEGER"},
        {"sort_id", "INTEGER NOT NULL DEFAULT 0"}}},
      {"message_media",
       {{"message_row_id", "INTEGER PRIMARY KEY"},
        {"chat_row_id", "INTEGER"},
        {"file_path", "TEXT"},
        {"file_size", "INTEGER"},
        {"mime_type", "TEXT"},
        {"media_name", "TEXT"},
        {"media_duration", "INTEGER"}}},
      {"message_location",
       {{"message_row_id", "INTEGER PRIMARY KEY"},
        {"chat_row_id", "INTEGER"},
        {"latitude", "REAL"},
        {"longitude", "REAL"},
        {"place_name", "TEXT"}}},
      {"message_vcard",
       {{"_id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
        {"message_row_id", "INTEGER"},
        {"vcard", "TEXT"}}},
      {"jid_map", lid_map},
      {"message_system",
       {{"message_row_id", "INTEGER PRIMARY KEY"}, {"action_type", "INTEGER NOT NULL"}}},
      {"message_system_chat_participant",
       {{"message_row_id", "INTEGER"}, {"user_jid_row_id", "INTEGER"}}},
      {"message_system_value_change",
       {{"message_row_id", "INTEGER PRIMARY KEY"}, {"old_data", "TEXT"}}},
      {"message_system_number_change",
       {{"message_row_id", "INTEGER PRIMARY KEY"},
        {"old_jid_row_id", "INTEGER"},
        {"new_jid_row_id", "INTEGER"}}},
      {"message_system_block_contact",
       {{"message_row_id", "INTEGER PRIMARY KEY"}, {"is_blocked", "INTEGER"}}},
      {"message_system_photo_change",
       {{"message_row_id", "INTEGER PRIMARY KEY"},
        {"new_photo_id", "TEXT"},
        {"old_photo", "BLOB"},
        {"new_photo", "BLOB"}}},
      {"message_system_group",
       {{"message_row_id", "INTEGER PRIMARY KEY"}, {"is_me_joined", "INTEGER"}}},
      {"call_log",
       {{"_id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
        {"jid_row_id", "INTEGER"},
        {"from_me", "INTEGER"},
        {"call_id", "TEXT"},
        {"transaction_id", "INTEGER"},
        {"timestamp", "INTEGER"},
        {"video_call", "INTEGER"},
        {"duration", "INTEGER"},
        {"call_result", "INTEGER"},
        {"bytes_transferred", "INTEGER"},
        {"group_jid_row_id", "INTEGER NOT NULL DEFAULT 0"}}},
      {"message_call_log",
       {{"message_row_id", "INTEGER PRIMARY KEY"}, {"call_log_row_id", "INTEGER"}}},
      {"call_log_participant_v2",
       {{"_id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
        {"call_log_row_id", "INTEGER"},
        {"jid_row_id", "INTEGER"},
        {"call_result", "INTEGER"}}},
      {"message_add_on",
       {{"_id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
        {"chat_row_id", "INTEGER"},
        {"from_me", "INTEGER"},
        {"key_id", "TEXT NOT NULL"},
        {"sender_jid_row_id", "INTEGER"},
        {"parent_message_row_id", "INTEGER"},
        {"timestamp", "INTEGER"},
        {"status", "INTEGER"},
        {"message_add_on_type", "INTEGER"}}},
      {"message_add_on_reaction",
       {{"message_add_on_row_id", "INTEGER PRIMARY KEY"},
        {"reaction", "TEXT"},
        {"sender_timestamp", "INTEGER"}}},
      {"message_add_on_poll_vote",
       {{"message_add_on_row_id", "INTEGER PRIMARY KEY"}, {"sender_timestamp", "INTEGER"}}},
      {"message_add_on_poll_vote_selected_option",
       {{"_id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
        {"message_add_on_row_id", "INTEGER"},
        {"message_poll_option_id", "INTEGER"}}},
      {"message_quoted",
       {{"message_row_id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
        {"chat_row_id", "INTEGER NOT NULL"},
        {"parent_message_chat_row_id", "INTEGER NOT NULL"},
        {"from_me", "INTEGER NOT NULL"},
        {"sender_jid_row_id", "INTEGER"},
        {"key_id", "TEXT NOT NULL"},
        {"timestamp", "INTEGER"},
        {"message_type", "INTEGER"},
        {"text_data", "TEXT"}}},
      {"message_quoted_media",
       {{"message_row_id", "INTEGER PRIMARY KEY"},
        {"file_path", "TEXT"},
        {"mime_type", "TEXT"},
        {"media_caption", "TEXT"}}},
      {"message_edit_info",
       {{"message_row_id", "INTEGER PRIMARY KEY"},
        {"original_key_id", "TEXT NOT NULL"},
        {"edited_timestamp", "INTEGER NOT NULL"},
        {"sender_timestamp", "INTEGER NOT NULL"}}},
      {"message_revoked",
       {{"message_row_id", "INTEGER PRIMARY KEY"},
        {"revoked_key_id", "TEXT NOT NULL"},
        {"admin_jid_row_id", "INTEGER"}}},
      {"message_view_once_media",
       {{"message_row_id", "INTEGER PRIMARY KEY"}, {"state", "INTEGER NOT NULL"}}},
      {"message_poll",
       {{"message_row_id", "INTEGER PRIMARY KEY"},
        {"enc_key", "BLOB"},
        {"selectable_options_count", "INTEGER"}}},
      {"message_poll_option",
       {{"_id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
        {"message_row_id", "INTEGER"},
        {"option_name", "TEXT"},
        {"vote_total", "INTEGER"}}},
      {"message_mentions",
       {{"_id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
        {"message_row_id", "INTEGER"},
        {"jid_row_id", "INTEGER"},
        {"display_name", "STRING"}}},
      {"messages", old_message_columns()},
      {"messages_quotes", old_message_columns()},
      {"chat_list",
       {{"_id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
        {"key_remote_jid", "TEXT UNIQUE"},
        {"subject", "TEXT"},
        {"creation", "INTEGER"},
        {"archived", "INTEGER"},
        {"sort_timestamp", "INTEGER"}}},
      {"messages_vcards",
       {{"_id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
        {"message_row_id", "INTEGER"},
        {"sender_jid", "TEXT"},
        {"chat_jid", "TEXT"},
        {"vcard", "TEXT"}}},
  };
}

// The defaults with the row's own values in their place and its other values after them.
Row with_defaults(Row defaults, const Row& row) {
  // Replacing in place keeps each column named once in the INSERT that add_row builds. Defaults
  // {from_me 0, key_id KEY1} with the row {from_me 1, text_data "hi"} give {from_me 1, key_id
  // KEY1, text_data "hi"}. If the row names a column twice, its last value wins, because appended
  // cells are searched as well.
  for (const auto& cell : row) {
    auto same = std::find_if(defaults.begin(), defaults.end(),
                             [&cell](const auto& d) { return d.first == cell.first; });
    if (same != defaults.end())
      same->second = cell.second;
    else
      defaults.push_back(cell);
  }
  return defaults;
}

// Table and column names cannot be bound as parameters, so they go into the SQL text as quoted
// identifiers. A quote inside a name is doubled: a"b becomes "a""b".
std::string quoted(const std::string& identifier) {
  std::string out = "\"";
  for (char c : identifier) out += (c == '"') ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Handles the "table.column" entries of the omit set; whole tables are skipped earlier, in
// fresh_db. At least one column must remain, since SQLite rejects a table with an empty column
// list.
void create_table(const Database& db, const TableDef& table, const std::set<std::string>& omit) {
  std::string sql;
  for (const auto& [name, type] : table.columns) {
    if (omit.count(table.name + "." + name)) continue;
    // The comma depends on what has been written so far, not on the loop position, so leaving out
    // the first column does not produce a leading comma.
    sql += (sql.empty() ? "" : ", ") + quoted(name) + " " + type;
  }
  db.exec("CREATE TABLE " + quoted(table.name) + " (" + sql + ")");
}

// Deletes the database together with its log and journal files. A log or journal left from an
// earlier database of the same name could otherwise be taken by SQLite as belonging to the new
// one. Errors go to ec and are not raised, and a file that does not exist is not an error.
void remove_db(const fs::path& file) {
  for (const char* ending : {"", "-wal", "-shm", "-journal"}) {
    std::error_code ec;
    fs::remove(fs::path(file.string() + ending), ec);
  }
}

// The tables of the layout before 2021, made only for schemas that ask for them.
const std::set<std::string> OLD_TABLES = {"messages", "chat_list", "messages_vcards",
                                          "messages_quotes"};

// Replaces whatever is at the path with empty tables and returns the open connection. The order
// matters: old files go first, then the journal mode is chosen, then the tables are made, and last
// the log is frozen for a WAL schema.
Database fresh_db(const fs::path& file, const AndroidSchema& schema) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  remove_db(file);
  Database db = Database::open_readwrite(file);
  // Skips waiting for the disk on each write, which costs durability after a power cut but not
  // correctness while the test runs.
  db.exec("PRAGMA synchronous=OFF");
  // SQLite cannot switch into WAL mode inside a transaction, so this has to run before the
  // builder's constructor issues BEGIN.
  if (schema.wal) db.exec("PRAGMA journal_mode=WAL");
  for (const TableDef& table : tables_def(schema.older_lid_columns)) {
    if (schema.omit.count(table.name)) continue;
    if (OLD_TABLES.count(table.name) && !schema.old_messages_table) continue;
    create_table(db, table, schema.omit);
  }
  if (schema.wal) {
    // The tables go into the main file; every row added later stays in the log, and closing
    // leaves the log as it is instead of folding it back.
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    // By default SQLite copies the log into the main file once a commit leaves it at 1000 pages or
    // more, so a large fixture would lose the split between empty tables and logged rows.
    db.exec("PRAGMA wal_autocheckpoint=0");
    int done = 0;
    // The last connection to close normally folds the log in and deletes it. SQLite writes the
    // resulting setting to done, which stays 0 if the call fails, so one check covers both an
    // error and a refusal.
    sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &done);
    if (!done) throw std::runtime_error("SQLite refused to keep the log on close");
  }
  // The checkpoint settings belong to this connection, not to the file, so the same connection
  // must be handed on to the builder rather than opened again.
  return db;
}

}  // namespace

// Omits every table that is not in OLD_TABLES, by name. Both LID variants have the same table
// names, so the flag passed to tables_def makes no difference. Entries added by earlier without()
// calls stay in force. With jid, chat and message gone, adds to those tables return 0.
AndroidSchema& AndroidSchema::before_2021() {
  old_messages_table = true;
  for (const TableDef& table : tables_def(false))
    if (!OLD_TABLES.count(table.name)) omit.insert(table.name);
  return *this;
}

// Both lists are built once, on the first call, and live until the program ends, so callers may
// keep the reference.
const std::vector<TableDef>& android_tables_def(bool older_lid_columns) {
  static const std::vector<TableDef> current = tables_def(false), older = tables_def(true);
  return older_lid_columns ? older : current;
}

// The path is copied, not moved, into the first argument because fresh_db reads it in the second
// and the order of evaluating the two is unspecified. The schema is not stored: later adds learn
// the columns from the database.
AndroidStoreBuilder::AndroidStoreBuilder(fs::path file, AndroidSchema schema)
    : AndroidStoreBuilder(file, fresh_db(file, schema)) {}

AndroidStoreBuilder::AndroidStoreBuilder(fs::path file, Database db)
    : file_(std::move(file)), db_(std::move(db)) {
  // Every row until finish() belongs to this one transaction, which avoids a commit per insert.
  // Another connection does not see the rows before the COMMIT.
  db_.exec("BEGIN");
}

// Makes and drops no tables. The path is moved only after the database has been opened with it.
AndroidStoreBuilder AndroidStoreBuilder::existing(fs::path file) {
  Database db = Database::open_readwrite(file);
  return AndroidStoreBuilder(std::move(file), std::move(db));
}

AndroidStoreBuilder::~AndroidStoreBuilder() { finish(); }

// Does nothing when the database is already closed, so a test can call it by hand and the
// destructor can call it again. There is no rollback: a builder that goes out of scope commits the
// rows it has.
void AndroidStoreBuilder::finish() {
  if (!db_.is_open()) return;
  db_.exec("COMMIT");
  db_.close();
}

// Looks up a table's columns once and caches them, so a table altered after its first use here is
// still seen in its old form. An unknown table gives an empty set, which is cached too and is how
// add_row recognises it. The comparison is case-sensitive. Later insertions into a std::map do not
// move its elements, so the returned reference stays valid.
const std::set<std::string>& AndroidStoreBuilder::columns_of(const std::string& table) {
  auto it = columns_.find(table);
  if (it != columns_.end()) return it->second;
  std::set<std::string> names;
  Statement st = db_.prepare("SELECT name FROM pragma_table_info(?)");
  st.bind(1, table);
  while (st.step()) names.insert(st.get_text(0));
  return columns_.emplace(table, std::move(names)).first->second;
}

// Names, placeholders and kept cells grow together, so the nth "?" belongs to the nth kept cell.
// For a table without "starred", the row {text_data "hi", starred 1} becomes an INSERT of
// text_data alone with one placeholder. A missing table returns 0, while ids that SQLite assigns
// in a fresh table start at 1.
std::int64_t AndroidStoreBuilder::add_row(const std::string& table, const Row& row) {
  const std::set<std::string>& columns = columns_of(table);
  if (columns.empty()) return 0;
  std::string names, marks;
  Row kept;
  for (const auto& cell : row) {
    if (!columns.count(cell.first)) continue;
    names += (names.empty() ? "" : ", ") + quoted(cell.first);
    marks += marks.empty() ? "?" : ", ?";
    kept.push_back(cell);
  }
  // SQLite has no INSERT with an empty column list, so a row whose cells were all dropped is
  // written as DEFAULT VALUES. It still fails if a NOT NULL column has no default.
  Statement st = db_.prepare(kept.empty() ? "INSERT INTO " + quoted(table) + " DEFAULT VALUES"
                                          : "INSERT INTO " + quoted(table) + " (" + names +
                                                ") VALUES (" + marks + ")");
  for (std::size_t i = 0; i < kept.size(); ++i)
    bind_value(st, static_cast<int>(i + 1), kept[i].second);
  st.step();
  // For a table with an INTEGER PRIMARY KEY this is that column's value, so a message_media insert
  // would give back its message_row_id. It must be read before another insert on this connection.
  return sqlite3_last_insert_rowid(db_.handle());
}

// Splits at the first "@": "123@lid" gives user "123" and server "lid", and text without "@"
// becomes the user with an empty server. The cache holds JIDs made through this method; jid rows
// that were already in an existing database are not looked up. Without a jid table the id is 0.
std::int64_t AndroidStoreBuilder::add_jid(const std::string& raw, std::int64_t type) {
  if (auto it = jids_.find(raw); it != jids_.end()) return it->second;
  const std::size_t at = raw.find('@');
  const std::string user = raw.substr(0, at);
  const std::string server = at == std::string::npos ? "" : raw.substr(at + 1);
  std::int64_t id = add_row("jid", {{"user", user},
                                    {"server", server},
                                    {"agent", std::int64_t{0}},
                                    {"device", std::int64_t{0}},
                                    {"type", type},
                                    {"raw_string", raw}});
  jids_[raw] = id;
  return id;
}

// In the tables made here chat.jid_row_id is UNIQUE, and add_jid returns the same id for the same
// JID, so a second chat for one JID is refused by SQLite.
std::int64_t AndroidStoreBuilder::add_chat(const std::string& jid, const Row& row,
                                           std::int64_t jid_type) {
  Row full = {{"jid_row_id", add_jid(jid, jid_type)}};
  const bool hidden =
      std::any_of(row.begin(), row.end(), [](const auto& c) { return c.first == "hidden"; });
  // Added only when the row has no "hidden" of its own, so that the column is not named twice.
  if (!hidden) full.emplace_back("hidden", std::int64_t{0});
  full.insert(full.end(), row.begin(), row.end());
  return add_row("chat", full);
}

// The row must supply chat_row_id, which is NOT NULL and has no default. The counter behind key_id
// is shared with old messages, add-ons and calls, and advances even when the row brings its own
// key: a message, an add-on and a message get KEY1, ADD2 and KEY3.
std::int64_t AndroidStoreBuilder::add_message(const Row& row) {
  return add_row("message", with_defaults({{"from_me", std::int64_t{0}},
                                           {"message_type", std::int64_t{0}},
                                           {"key_id", "KEY" + std::to_string(++keys_)}},
                                          row));
}

// The message id is the table's primary key, so a message can have one media row; a second is
// refused. chat_row_id is left NULL unless the row gives it.
void AndroidStoreBuilder::add_media(std::int64_t message, const Row& row) {
  Row full = {{"message_row_id", message}};
  full.insert(full.end(), row.begin(), row.end());
  add_row("message_media", full);
}

void AndroidStoreBuilder::add_location(std::int64_t message, double latitude, double longitude) {
  add_row("message_location",
          {{"message_row_id", message}, {"latitude", latitude}, {"longitude", longitude}});
}

// This table has its own _id, so unlike media and location a message may carry several cards.
std::int64_t AndroidStoreBuilder::add_vcard(std::int64_t message, const std::string& card) {
  return add_row("message_vcard", {{"message_row_id", message}, {"vcard", card}});
}

void AndroidStoreBuilder::add_lid(const std::string& lid, const std::string& phone) {
  const std::int64_t lid_id = add_jid(lid), phone_id = add_jid(phone);
  // Gives the ids under both naming schemes and relies on add_row to drop the pair this database's
  // jid_map lacks.
  add_row("jid_map", {{"lid_row_id", lid_id},
                      {"jid_row_id", phone_id},
                      {"lid_jid_row_id", lid_id},
                      {"pn_jid_row_id", phone_id}});
}

// The old layout names the chat by its JID text, so no jid or chat row is made here. A chat_list
// row, if a test needs one, is added with add_row.
std::int64_t AndroidStoreBuilder::add_old_message(const std::string& remote_jid,
                                                  const std::string& text, const Row& row) {
  return add_row("messages", with_defaults({{"key_remote_jid", remote_jid},
                                            {"key_from_me", std::int64_t{0}},
                                            {"key_id", "OLD" + std::to_string(++keys_)},
                                            {"data", text},
                                            {"timestamp", std::int64_t{1600000000000}}},
                                           row));
}

std::int64_t AndroidStoreBuilder::add_add_on(std::int64_t parent, const Row& row) {
  return add_row("message_add_on", with_defaults({{"parent_message_row_id", parent},
                                                  {"from_me", std::int64_t{0}},
                                                  {"key_id", "ADD" + std::to_string(++keys_)}},
                                                 row));
}

// Here the caller's row takes the place of the defaults and the timestamp overrides it, so `at`
// wins even if the row has a timestamp. That keeps the add-on and its reaction row at the same
// time. message_add_on_type is not set unless the row gives it.
std::int64_t AndroidStoreBuilder::add_reaction(std::int64_t parent, const std::string& emoji,
                                               std::int64_t at, const Row& row) {
  const std::int64_t add_on = add_add_on(parent, with_defaults(row, {{"timestamp", at}}));
  add_row("message_add_on_reaction",
          {{"message_add_on_row_id", add_on}, {"reaction", emoji}, {"sender_timestamp", at}});
  return add_on;
}

// A message id of 0 means no link row. Since add_message returns 0 when the message table is
// missing, such a call is stored unlinked as well.
std::int64_t AndroidStoreBuilder::add_call(const Row& row, std::int64_t message) {
  const std::int64_t call =
      add_row("call_log", with_defaults({{"call_id", "CALL" + std::to_string(++keys_)}}, row));
  if (message)
    add_row("message_call_log", {{"message_row_id", message}, {"call_log_row_id", call}});
  return call;
}

std::string serialized_file(const std::string& path) {
  // Two bytes, high byte first: 13 gives 0 and 13, 300 gives 1 and 44. Larger values than 65535 do
  // not fit, which bounds the length of the path.
  auto length = [](std::size_t n) {
    return std::string{static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)};
  };
  auto string = [&](const std::string& text) { return "\x74" + length(text.size()) + text; };
  // A holder object with a String field, then its java.io.File field: the class with its
  // serialVersionUID, flags and one field "path", its String type a reference back to the
  // holder's, the end of the class and no superclass, then the path and File's own block.
  std::string out("\xAC\xED\x00\x05\x73\x72", 6);
  // Each written length must equal the byte count of the name after it, 13 here and 12 for
  // java.io.File, so change them together. Literals that contain zero bytes are built with an
  // explicit size, since they would otherwise end at the first zero.
  out += length(13) + "MediaDataHold" + std::string(8, '\x01') + "\x02" + length(1);
  out += "L" + length(4) + "name" + string("Ljava/lang/String;") + "\x78\x70";
  out += string("caption text");
  out += std::string("\x73\x72", 2) + length(12) + "java.io.File" +
         std::string("\x04\x2d\xa4\x45\x0e\x0d\xe4\xff\x03", 9) + length(1);
  // The back reference identifies an earlier item by its position in the stream, so adding
  // anything before the holder's field type would make it point elsewhere.
  out += "L" + length(4) + "path" + std::string("\x71\x00\x7e\x00\x01", 5) + "\x78\x70";
  out += string(path) + std::string("\x77\x02\x00\x2f\x78", 5);
  return out;
}

void write_wa_db(const fs::path& file, const std::vector<Row>& rows,
                 const std::vector<std::string>& columns) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  remove_db(file);
  {
    // The inner scope closes this connection before the builder opens the same file.
    Database db = Database::open_readwrite(file);
    std::string sql = "CREATE TABLE wa_contacts (_id INTEGER PRIMARY KEY AUTOINCREMENT";
    // Columns other than jid get no declared type, so SQLite applies no conversion and keeps
    // numbers as numbers and text as text.
    for (const std::string& c : columns) sql += ", " + quoted(c) + (c == "jid" ? " TEXT" : "");
    db.exec(sql + ")");
  }
  // Reuses the builder for its column filtering. Its destructor commits and closes when the
  // function returns.
  AndroidStoreBuilder contacts = AndroidStoreBuilder::existing(file);
  for (const Row& row : rows) contacts.add_row("wa_contacts", row);
}

Bytes32 test_phone_aes_key() {
  return bytes32_from_hex("3c1d5e7f90a2b4c6d8e0f1a3b5c7d9e1f2a4b6c8d0e2f4a6b8cadcee00112233");
}
Bytes32 test_server_salt() {
  return bytes32_from_hex("5a5a5a5a0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c");
}
// The bytes count up from 0xA0: A0, A1, A2 and so on.
Bytes16 test_google_id_salt() {
  Bytes16 salt{};
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(0xA0 + i);
  return salt;
}

// Holds the same key and salts that encrypt_android_store puts into a crypt12 or crypt14
// container, so the two must keep using the same functions.
std::string test_phone_key_file() {
  return phone_key_file(test_phone_aes_key(), test_server_salt(), test_google_id_salt());
}

// Reads plain_db alone and not a "-wal" file beside it, so rows of a live_wal() database that are
// still in the log do not reach the container. An unrecognised container name throws before
// anything is written.
fs::path encrypt_android_store(const fs::path& plain_db, const fs::path& container, bool compress) {
  const std::optional<AndroidFormat> format = android_format_from_name(container);
  if (!format) throw std::invalid_argument("not a container name: " + container.string());
  ContainerOptions options;
  options.format = *format;
  options.server_salt = test_server_salt();
  options.google_id_salt = test_google_id_salt();
  // crypt15 takes its AES key from the hex backup key; the other formats use the phone's key,
  // which is also what the key file written below contains.
  const Bytes32 aes_key = *format == AndroidFormat::crypt15
                              ? android_key_from_hex(TEST_BACKUP_KEY_HEX).aes_key
                              : test_phone_aes_key();
  const std::string plain = read_text(plain_db);
  write_text(container,
             build_android_container(compress ? zlib_compress(plain) : plain, aes_key, options));
  // The file has a fixed name, so containers in one folder share it. Its content does not depend
  // on the container, so writing it again changes nothing.
  if (*format != AndroidFormat::crypt15)
    write_text(container.parent_path() / "key", test_phone_key_file());
  return container;
}

}  // namespace talvex::testing
