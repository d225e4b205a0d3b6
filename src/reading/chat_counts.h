#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "sources/sqlite.h"

namespace talvex {

// How a table's rows are counted per chat: on how many threads at most, and from how many rows
// (the table's largest row key, which the engine gives without counting) the threads pay for
// their connections.
struct CountPlan {
  std::size_t threads = 1;
  std::int64_t threaded_from_rows = 200000;
};

// The plan for the chat list: the computer's cores, at most 8.
CountPlan default_count_plan();

// The rows of `table` per integer value of its column `chat_column` (NULLs left out; a value
// that is not an integer adds to the integer it converts to), the same as one
// "SELECT chat_column, COUNT(*) ... GROUP BY chat_column". With more than one thread, a large
// table and an index that begins with the column, the column's range is cut into pieces that
// threads count side by side, each on its own read-only connection to `file` (the database `db`
// has open, a private copy); otherwise, and when a value that is not an integer bounds the
// range, one query on `db` counts them all. The names are the store's own, not the user's.
// Throws DatabaseError.
std::map<std::int64_t, std::int64_t> rows_per_chat(const Database& db,
                                                   const std::filesystem::path& file,
                                                   const std::string& table,
                                                   const std::string& chat_column,
                                                   const CountPlan& plan);

// The rows of `table` per value of `chat_column` and the largest value of `time_column` among
// them, as a subquery to join (sql()), with the columns `chat_column`, "count" and "last": the
// same groups, counts and largest values (by the engine's order of values) as
// "(SELECT chat_column, COUNT(*) AS count, MAX(time_column) AS last FROM table
// GROUP BY +chat_column)". With more than one thread and a large table (its largest row key),
// stretches of the row keys are grouped side by side, each on its own read-only connection to
// `file` (the database `db` has open, a private copy), and their groups (at most one per chat
// and thread) are left in a temporary table of `db` that the subquery merges; the table needs
// no index for that. Otherwise the subquery groups the table itself. The temporary table goes
// when the object does, which must be after the statements that use the subquery and before
// `db` closes. The names are the store's own, not the user's. Throws DatabaseError.
class GroupedRows {
 public:
  GroupedRows(const Database& db, const std::filesystem::path& file, const std::string& table,
              const std::string& chat_column, const std::string& time_column,
              const CountPlan& plan);
  ~GroupedRows();
  GroupedRows(const GroupedRows&) = delete;
  GroupedRows& operator=(const GroupedRows&) = delete;

  const std::string& sql() const { return sql_; }

 private:
  const Database& db_;
  std::string temp_;  // the temporary table, when there is one
  std::string sql_;
};

}  // namespace talvex
