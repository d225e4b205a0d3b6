#include "opening/whatsapp_data.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/ascii.h"
#include "platform/contained.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace talvex {
namespace {

// The decimal digits of the text, of whatever script, kept as they are written.
std::string decimal_digits(std::string_view text) {
  std::string out;
  for_each_character(text, [&](const CodePoint& c, std::size_t at) {
    if (c.valid && u_isdigit(static_cast<UChar32>(c.cp))) out += text.substr(at, c.size);
    return true;
  });
  return out;
}

std::optional<std::string> contact_key(const Statement& row, int column) {
  if (row.is_null(column)) return std::nullopt;
  std::string text(trim_space(row.get_text(column)));
  if (text.empty()) return std::nullopt;
  if (text.find('@') != std::string::npos) return text;
  std::string digits = decimal_digits(text);
  if (digits.empty()) return std::nullopt;
  return digits + "@s.whatsapp.net";
}

void read_contacts(const Database& db, ContactMap& out) {
  ColumnSet columns = table_columns(db, "ZWAADDRESSBOOKCONTACT");
  if (!columns.count("ZFULLNAME")) return;
  std::string sql = "SELECT ZFULLNAME";
  int keys = 0;
  for (const char* key : {"ZWHATSAPPID", "ZLID", "ZPHONENUMBER"}) {
    if (!columns.count(key)) continue;
    sql += std::string(", ") + key;
    ++keys;
  }
  if (keys == 0) return;
  Statement st = db.prepare(sql + " FROM ZWAADDRESSBOOKCONTACT");
  while (st.step()) {
    std::string name = st.is_null(0) ? std::string() : std::string(trim_space(st.get_text(0)));
    if (name.empty()) continue;
    for (int k = 1; k <= keys; ++k) {
      if (auto key = contact_key(st, k)) out.emplace(*key, name);
    }
  }
}

// The tables that make a chat database: it holds every table of one of its platform's sets.
struct ChatTableSet {
  DataPlatform platform;
  std::array<std::string_view, 2> tables;  // "" for none
};
constexpr std::array<ChatTableSet, 3> CHAT_TABLES = {{
    {DataPlatform::ios, {"ZWACHATSESSION", "ZWAMESSAGE"}},
    {DataPlatform::android, {"chat", "message"}},
    {DataPlatform::android, {"messages", ""}},
}};

bool has_chat_tables(const Database& db, DataPlatform platform) {
  return std::any_of(CHAT_TABLES.begin(), CHAT_TABLES.end(), [&](const ChatTableSet& set) {
    return set.platform == platform &&
           std::all_of(set.tables.begin(), set.tables.end(), [&](std::string_view table) {
             return table.empty() || !table_columns(db, table).empty();
           });
  });
}

// The engine opens lazily: reading the schema now makes a missing, foreign or damaged file fail
// here rather than in the middle of reading chats.
void check_chat_database(const fs::path& file, const Database& db, DataPlatform platform) {
  using Problem = ChatDatabaseError::Problem;
  try {
    db.prepare("SELECT count(*) FROM sqlite_master").step();
  } catch (const DatabaseError& e) {
    if (e.code() != SQLITE_NOTADB && e.code() != SQLITE_CORRUPT) throw;
    throw ChatDatabaseError(Problem::damaged, path_text(file) + ": " + e.what());
  }
  if (!has_chat_tables(db, platform))
    throw ChatDatabaseError(Problem::no_chat_table, path_text(file) + ": no chat table");
}

void copy_if_present(const fs::path& from, const fs::path& to, const CancelCheck& stop) {
  // A companion or address book that is a link is no file of this store.
  if (!is_file(from) || is_link_entry(from)) return;
  // Copying a file onto itself would truncate it.
  std::error_code ec;
  if (fs::equivalent(from, to, ec)) return;
  copy_file_with_times(from, to, FileAccess::owner_only, stop);
}

void copy_with_companions(const fs::path& from, const fs::path& to, const CancelCheck& stop) {
  for (const char* ending : {"", "-wal", "-shm"}) {
    copy_if_present(with_ending(from, ending), with_ending(to, ending), stop);
  }
}

}  // namespace

bool IdentifierLess::operator()(std::string_view a, std::string_view b) const {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    char x = ascii_lower(a[i]), y = ascii_lower(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

ColumnSet table_columns(const Database& db, std::string_view table) {
  ColumnSet out;
  if (!db.is_open()) return out;
  try {
    Statement st = db.prepare("SELECT name FROM pragma_table_info(?)");
    st.bind(1, table);
    while (st.step()) out.insert(st.get_text(0));
  } catch (const DatabaseError&) {
    out.clear();
  }
  return out;
}

WhatsAppData::WhatsAppData(fs::path chat_db, std::unique_ptr<MediaResolver> resolver,
                           fs::path work_folder, DataPlatform data_platform)
    : db_path(std::move(chat_db)),
      media(std::move(resolver)),
      work(std::move(work_folder)),
      platform(data_platform) {
  if (!is_file(db_path))
    throw ChatDatabaseError(ChatDatabaseError::Problem::missing, path_text(db_path) + ": missing");
  open_connection();
  check_chat_database(db_path, conn, platform);
  fs::path contacts_db = db_path.parent_path() / "ContactsV2.sqlite";
  if (is_file(contacts_db)) contacts = load_contacts(contacts_db);
  fs::path calls_db = db_path.parent_path() / CALL_HISTORY_DB;
  if (is_file(calls_db)) call_history = calls_db;
}

namespace {

// A thread's connection reads each of its chats' rows once, and the rows of a chat lie on pages
// that few other chats share: beyond a few hundred KiB the page cache holds pages nobody asks
// for again (the system's file cache keeps them anyway). SQLite's default of 2 MiB per
// connection was what an export on 8 threads grew by between 100,000 and 1,000,000 messages,
// with no time saved.
constexpr int THREAD_PAGE_CACHE_KIB = 512;

}  // namespace

WhatsAppData::WhatsAppData(const WhatsAppData& from, std::unique_ptr<MediaResolver> resolver)
    : db_path(from.db_path),
      media(std::move(resolver)),
      work(from.work),
      platform(from.platform),
      contacts(from.contacts),
      call_history(from.call_history) {
  open_connection();
  conn.exec("PRAGMA cache_size = -" + std::to_string(THREAD_PAGE_CACHE_KIB));
}

WhatsAppData WhatsAppData::another_connection(std::unique_ptr<MediaResolver> resolver) const {
  return WhatsAppData(*this, std::move(resolver));
}

// Without a memory map: mapped pages count as the process's resident memory once per connection
// that maps them, about 90 MB per million messages and connection, and measured on an export of
// a million messages the map saved no more than the run-to-run noise.
void WhatsAppData::open_connection() { conn = Database::open_readonly(db_path); }

const ColumnSet& WhatsAppData::columns(const std::string& table) {
  auto it = column_cache_.find(table);
  if (it == column_cache_.end())
    it = column_cache_.emplace(table, table_columns(conn, table)).first;
  return it->second;
}

Statement& WhatsAppData::prepared(const std::string& sql) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    it = statements_.emplace(sql, conn.prepare(sql)).first;
  } else {
    it->second.reset();
  }
  return it->second;
}

void WhatsAppData::close() noexcept {
  statements_.clear();
  conn.close();
}

ContactMap load_contacts(const fs::path& contacts_db) {
  ContactMap out;
  try {
    Database db = Database::open_readonly(contacts_db);
    read_contacts(db, out);
  } catch (const DatabaseError&) {
    // Contact names are a nicety: keep what was read.
  }
  return out;
}

fs::path copy_db_files(const fs::path& src_db, const fs::path& dest_folder,
                       const CancelCheck& stop) {
  create_folders(dest_folder);
  fs::path chat_db = dest_folder / "ChatStorage.sqlite";
  // The database is what the user named (or what was found under its own name): it may be a
  // link, resolved once; its companions beside it may not.
  const fs::path store = resolved_root(src_db);
  copy_with_companions(store, chat_db, stop);
  for (const char* name : {"ContactsV2.sqlite", CALL_HISTORY_DB})
    copy_with_companions(store.parent_path() / name, dest_folder / name, stop);
  return chat_db;
}

}  // namespace talvex
