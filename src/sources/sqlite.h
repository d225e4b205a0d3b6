#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace talvex {

// The first 16 bytes of every SQLite database file, the terminating NUL included.
inline constexpr std::string_view SQLITE_FILE_SIGNATURE{"SQLite format 3\0", 16};

// An error of the database engine, carrying the engine's own message and result code.
class DatabaseError : public std::runtime_error {
 public:
  explicit DatabaseError(const std::string& message, int code = SQLITE_ERROR)
      : std::runtime_error(message), code_(code) {}
  // The engine's primary result code (SQLITE_NOTADB, SQLITE_CORRUPT, SQLITE_CANTOPEN, …);
  // SQLITE_ERROR for this wrapper's own errors.
  int code() const { return code_; }

 private:
  int code_;
};

class Statement;

// How long a read-only connection waits for a busy file before the engine reports it locked.
inline constexpr int READ_BUSY_TIMEOUT_MS = 10000;

// One SQLite connection, closed when the object ends. Movable, not copyable.
class Database {
 public:
  Database() = default;
  ~Database() { close(); }
  Database(Database&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Read-only; the connection may be handed to another thread (one user at a time). Opening
  // succeeds for a missing or foreign file: the engine reports that at the first statement.
  // A read-only connection may still create -wal/-shm files beside a WAL database, so use it
  // only on private copies. A busy file is tried again for READ_BUSY_TIMEOUT_MS.
  static Database open_readonly(const std::filesystem::path& path);
  // Read-only and writing nothing at all beside the file (SQLite's immutable mode): for files
  // that belong to the user and must be read in place.
  static Database open_immutable(const std::filesystem::path& path);
  // Read-write, created when missing: for files that this program or its tests make.
  static Database open_readwrite(const std::filesystem::path& path);

  // Throws DatabaseError.
  Statement prepare(std::string_view sql) const;
  void exec(const std::string& sql) const;
  // Does the schema hold a table of exactly this name? Throws DatabaseError.
  bool has_table(std::string_view name) const;

  bool is_open() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }
  // Closes the connection, ignoring errors. Statements must be gone before.
  void close() noexcept;

 private:
  static Database open(const std::string& name, int flags);
  sqlite3* db_ = nullptr;
};

// One column of a statement's current row, looked up once: asking it for its storage class and
// then its contents costs one look-up in the engine instead of one per question. The answers are
// the statement's own (sqlite3_column_type, _int64, _double, _text, _bytes), which are these
// questions asked of the same value. Valid until the statement steps, resets or ends. The
// engine's mutex is not taken, as it is not for the connections Database opens.
class ColumnValue {
 public:
  explicit ColumnValue(sqlite3_value* value) : value_(value) {}
  int type() const { return sqlite3_value_type(value_); }
  bool is_null() const { return type() == SQLITE_NULL; }
  std::int64_t get_int() const { return sqlite3_value_int64(value_); }
  double get_double() const { return sqlite3_value_double(value_); }
  // As Statement::get_view.
  std::string_view get_view() const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value_));
    if (!text) return {};
    return {text, static_cast<std::size_t>(sqlite3_value_bytes(value_))};
  }

 private:
  sqlite3_value* value_;
};

// A prepared statement, finalised when the object ends.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
    other.stmt_ = nullptr;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;

  // Parameters count from 1. Text is copied by the engine.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  // The bytes as a BLOB (copied by the engine).
  Statement& bind_blob(int index, std::string_view bytes);
  Statement& bind_null(int index);

  // Advances to the next row: true when there is one. Throws DatabaseError.
  bool step();
  // Makes the statement ready to run again, keeping its bindings.
  void reset();

  int column_count() const { return sqlite3_column_count(stmt_); }
  // Position of a result column by name, compared without regard to ASCII letter case;
  // -1 when there is none.
  int column_index(std::string_view name) const;
  // Position of a result column that must exist; throws DatabaseError otherwise.
  int column(std::string_view name) const;

  // Column `i` of the current row, to be asked more than one question (see ColumnValue).
  ColumnValue value(int i) const { return ColumnValue(sqlite3_column_value(stmt_, i)); }
  bool is_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
  int type(int i) const { return sqlite3_column_type(stmt_, i); }
  std::int64_t get_int(int i) const { return sqlite3_column_int64(stmt_, i); }
  double get_double(int i) const { return sqlite3_column_double(stmt_, i); }
  // The value as text (empty for NULL), bytes as stored.
  std::string get_text(int i) const;
  std::optional<std::string> get_optional_text(int i) const;
  // The same bytes without a copy, valid until the statement steps, resets or ends, or the
  // column is read as another type (empty for NULL).
  std::string_view get_view(int i) const { return value(i).get_view(); }
  std::optional<std::int64_t> get_optional_int(int i) const;
  std::optional<double> get_optional_double(int i) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// Does a non-empty write-ahead log ("<file>-wal") lie beside the database file? Its rows are
// part of the database, and an immutable connection does not read them. File-system errors
// count as no log.
bool has_write_ahead_log(const std::filesystem::path& path);

// Does the file begin with the SQLite file signature? Errors count as no.
bool is_sqlite_file(const std::filesystem::path& path);

// The `file:` address of a path with every character outside the unreserved set and "/"
// percent-encoded, so that no part of a file name can add URI parameters.
std::string sqlite_file_uri(const std::filesystem::path& path);

}  // namespace talvex
