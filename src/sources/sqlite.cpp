#include "sources/sqlite.h"

#include <fstream>
#include <system_error>

#include "platform/ascii.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace talvex {
namespace {

[[noreturn]] void fail(sqlite3* db, const std::string& context) {
  std::string message = db ? sqlite3_errmsg(db) : "out of memory";
  const int code = db ? sqlite3_errcode(db) & 0xFF : SQLITE_NOMEM;
  throw DatabaseError(context.empty() ? message : context + ": " + message, code);
}

}  // namespace

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    other.db_ = nullptr;
  }
  return *this;
}

Database Database::open(const std::string& name, int flags) {
  // The engine's count of its own memory takes one process-wide lock on every allocation, and
  // the export's threads allocate for nearly every row (function results, texts made
  // NUL-terminated): nothing here reads that count, so it is turned off before the engine
  // starts. Too late (another part of the process started the engine first) only leaves it on.
  static const int uncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)uncounted;
  Database d;
  int rc = sqlite3_open_v2(name.c_str(), &d.db_, flags | SQLITE_OPEN_URI, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = d.db_ ? sqlite3_errmsg(d.db_) : sqlite3_errstr(rc);
    d.close();
    throw DatabaseError(message, rc & 0xFF);
  }
  return d;
}

Database Database::open_readonly(const std::filesystem::path& path) {
  Database d = open(sqlite_file_uri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  // Readers take shared locks that another reader's lock taking can briefly refuse (the export's
  // threads read one copy side by side; Windows file locks refuse such overlaps more readily), so
  // a busy file is tried again for a while before it counts as an error.
  sqlite3_busy_timeout(d.db_, READ_BUSY_TIMEOUT_MS);
  return d;
}

Database Database::open_immutable(const std::filesystem::path& path) {
  return open(sqlite_file_uri(path) + "?immutable=1", SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
}

Database Database::open_readwrite(const std::filesystem::path& path) {
  return open(sqlite_file_uri(path),
              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
}

void Database::close() noexcept {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Statement Database::prepare(std::string_view sql) const {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    fail(db_, "");
  }
  return Statement(db_, stmt);
}

void Database::exec(const std::string& sql) const {
  char* error = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    throw DatabaseError(message, rc & 0xFF);
  }
}

bool Database::has_table(std::string_view name) const {
  Statement st = prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  st.bind(1, name);
  return st.step();
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

Statement& Statement::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK)
    fail(db_, "bind");
  return *this;
}

Statement& Statement::bind_blob(int index, std::string_view bytes) {
  // A null pointer would bind NULL rather than an empty blob.
  const char* data = bytes.data() ? bytes.data() : "";
  if (sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK)
    fail(db_, "bind");
  return *this;
}

Statement& Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, "");
}

void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_index(std::string_view name) const {
  int n = column_count();
  for (int i = 0; i < n; ++i) {
    const char* column = sqlite3_column_name(stmt_, i);  // null only when memory ran out
    if (column && equal_ignoring_ascii_case(name, column)) return i;
  }
  return -1;
}

int Statement::column(std::string_view name) const {
  int i = column_index(name);
  if (i < 0) throw DatabaseError("no such column: " + std::string(name));
  return i;
}

std::string Statement::get_text(int i) const { return std::string(get_view(i)); }

std::optional<std::string> Statement::get_optional_text(int i) const {
  if (is_null(i)) return std::nullopt;
  return get_text(i);
}

std::optional<std::int64_t> Statement::get_optional_int(int i) const {
  if (is_null(i)) return std::nullopt;
  return get_int(i);
}

std::optional<double> Statement::get_optional_double(int i) const {
  if (is_null(i)) return std::nullopt;
  return get_double(i);
}

bool has_write_ahead_log(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path log = with_ending(path, "-wal");
  return std::filesystem::is_regular_file(log, ec) && std::filesystem::file_size(log, ec) > 0 &&
         !ec;
}

bool is_sqlite_file(const std::filesystem::path& path) {
  std::string head(SQLITE_FILE_SIGNATURE.size(), '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  return in.gcount() == static_cast<std::streamsize>(head.size()) && head == SQLITE_FILE_SIGNATURE;
}

std::string sqlite_file_uri(const std::filesystem::path& path) {
  const std::string text = generic_path_text(path);
  // A Windows drive path needs a leading slash: file:/C:/...
  const bool drive = text.size() > 1 && text[1] == ':';
  return (drive ? "file:/" : "file:") + percent_encoded_path(text, true);
}

}  // namespace talvex
