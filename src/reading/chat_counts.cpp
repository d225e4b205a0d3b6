#include "reading/chat_counts.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/memory.h"

namespace talvex {
namespace {

// Pieces per thread: chats differ in size by orders of magnitude, so a thread that drew a long
// one leaves the others more, smaller pieces to take.
constexpr std::uint64_t PIECES_PER_THREAD = 16;

// Each piece walks its stretch of the index once: beyond the pages from the root down, a
// connection's page cache only holds pages nobody asks for again, and at SQLite's default of
// 2 MiB per connection the counting threads together held most of the index, 13 MB that were
// the peak of an export on one thread.
constexpr int PIECE_CACHE_KIB = 256;

struct ValueRange {
  std::int64_t low = 0;
  std::int64_t high = 0;
};

void add_count(Statement& st, std::map<std::int64_t, std::int64_t>& counts) {
  counts[st.get_int(0)] += st.get_int(1);
}

void merge_counts(std::map<std::int64_t, std::int64_t>& into,
                  std::map<std::int64_t, std::int64_t>&& from) {
  for (const auto& [chat, n] : from) into[chat] += n;
}

std::map<std::int64_t, std::int64_t> count_in_one(const Database& db, const std::string& table,
                                                  const std::string& column) {
  std::map<std::int64_t, std::int64_t> counts;
  Statement st = db.prepare("SELECT " + column + ", COUNT(*) FROM " + table + " WHERE " + column +
                            " IS NOT NULL GROUP BY " + column);
  while (st.step()) add_count(st, counts);
  return counts;
}

// Without an index that begins with the column each piece would scan the whole table.
bool indexed_by(const Database& db, const std::string& table, const std::string& column) {
  Statement st = db.prepare(
      "SELECT 1 FROM pragma_index_list(?1) l, pragma_index_info(l.name) i "
      "WHERE l.partial = 0 AND i.seqno = 0 AND i.name = ?2 COLLATE NOCASE LIMIT 1");
  st.bind(1, std::string_view(table)).bind(2, std::string_view(column));
  return st.step();
}

std::int64_t largest_row_key(const Database& db, const std::string& table) {
  try {
    Statement st = db.prepare("SELECT max(rowid) FROM " + table);
    return st.step() ? st.get_int(0) : 0;
  } catch (const DatabaseError&) {
    return 0;  // a table without row keys: counted in one
  }
}

// The column's smallest and largest values, when both are integers: the engine orders values
// of other types after (text, blobs) or among (reals) the integers, which the pieces' bounds
// would not cover.
std::optional<ValueRange> integer_range(const Database& db, const std::string& table,
                                        const std::string& column) {
  // Asked apart: the engine finds a lone min() or max() at an end of the index, and both in one
  // query by walking all of it.
  const auto end = [&](const char* which) -> std::optional<std::int64_t> {
    Statement st = db.prepare(std::string("SELECT ") + which + "(" + column + ") FROM " + table);
    if (!st.step() || st.type(0) != SQLITE_INTEGER) return std::nullopt;
    return st.get_int(0);
  };
  const std::optional<std::int64_t> low = end("min"), high = end("max");
  if (!low || !high) return std::nullopt;
  return ValueRange{*low, *high};
}

// The lower ends of about `pieces` ranges of equal width that cut [low, high], without overflow
// at the ends of the integers. A piece runs up to the next one's low, the last one to `high`
// included, so that a real between two integers falls into exactly one.
std::vector<std::int64_t> piece_lows(const ValueRange& whole, std::uint64_t pieces) {
  const std::uint64_t span =
      static_cast<std::uint64_t>(whole.high) - static_cast<std::uint64_t>(whole.low);
  const std::uint64_t width = span / pieces + 1;
  std::vector<std::int64_t> lows;
  for (std::uint64_t from = 0;; from += width) {
    lows.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(whole.low) + from));
    if (span - from < width) return lows;
  }
}

// The rows a piece's query gives, gathered per thread and then merged under a lock.
template <typename Result>
class PieceRunner {
 public:
  // `add(statement, result)` takes a stepped row; `merge(into, from)` adds one thread's result.
  using Add = void (*)(Statement&, Result&);
  using Merge = void (*)(Result&, Result&&);

  PieceRunner(const std::filesystem::path& file, std::string inner_sql, std::string last_sql,
              std::vector<std::int64_t> lows, std::int64_t high, Add add, Merge merge)
      : file_(file),
        sql_(std::move(inner_sql)),
        last_sql_(std::move(last_sql)),
        lows_(std::move(lows)),
        high_(high),
        add_(add),
        merge_(merge) {}

  Result run(std::size_t threads) {
    std::vector<std::thread> started;
    try {
      for (std::size_t i = 0; i < threads; ++i) started.emplace_back([this] { work(); });
    } catch (...) {
      // The system would start no more: those that run take every piece between them.
      if (started.empty()) throw;
    }
    for (std::thread& thread : started) thread.join();
    // Each thread's connection and page cache came from an allocator pool of its own, which
    // would otherwise stay resident through the whole export.
    return_free_memory();
    if (failure_) std::rethrow_exception(failure_);
    return std::move(result_);
  }

 private:
  void work() noexcept {
    try {
      Result mine;
      Database db = Database::open_readonly(file_);
      db.exec("PRAGMA cache_size = -" + std::to_string(PIECE_CACHE_KIB));
      Statement inner = db.prepare(sql_), last = db.prepare(last_sql_);
      for (std::size_t i; (i = next_++) < lows_.size() && !failed_.load();) {
        const bool is_last = i + 1 == lows_.size();
        Statement& st = is_last ? last : inner;
        st.reset();
        st.bind(1, lows_[i]).bind(2, is_last ? high_ : lows_[i + 1]);
        while (st.step()) add_(st, mine);
      }
      const std::lock_guard<std::mutex> held(lock_);
      merge_(result_, std::move(mine));
    } catch (...) {
      failed_ = true;
      const std::lock_guard<std::mutex> held(lock_);
      if (!failure_) failure_ = std::current_exception();
    }
  }

  const std::filesystem::path& file_;
  const std::string sql_;       // a piece below the last: ?1 <= key < ?2
  const std::string last_sql_;  // the last piece, its largest key included: ?1 <= key <= ?2
  const std::vector<std::int64_t> lows_;
  const std::int64_t high_;
  const Add add_;
  const Merge merge_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex lock_;  // guards what follows
  Result result_;
  std::exception_ptr failure_;
};

// "SELECT <what> FROM <table> WHERE <key> >= ?1 AND <key> < ?2 <rest>", and the same with
// "<= ?2" for the last piece.
std::pair<std::string, std::string> piece_sql(const std::string& what, const std::string& table,
                                              const std::string& key, const std::string& rest) {
  const std::string head = "SELECT " + what + " FROM " + table + " WHERE " + key + " >= ?1 AND " +
                           key;
  return {head + " < ?2 " + rest, head + " <= ?2 " + rest};
}

// A value as the engine gave it, of whichever type, to be bound again unchanged.
struct Value {
  int type = SQLITE_NULL;
  std::int64_t integer = 0;
  double real = 0;
  std::string bytes;  // text or blob
};

Value value_of(const Statement& st, int i) {
  Value v;
  v.type = st.type(i);
  if (v.type == SQLITE_INTEGER) v.integer = st.get_int(i);
  if (v.type == SQLITE_FLOAT) v.real = st.get_double(i);
  if (v.type == SQLITE_TEXT || v.type == SQLITE_BLOB) v.bytes = std::string(st.get_view(i));
  return v;
}

void bind_value(Statement& st, int index, const Value& v) {
  switch (v.type) {
    case SQLITE_INTEGER: st.bind(index, v.integer); break;
    case SQLITE_FLOAT: st.bind(index, v.real); break;
    case SQLITE_TEXT: st.bind(index, std::string_view(v.bytes)); break;
    case SQLITE_BLOB: st.bind_blob(index, v.bytes); break;
    default: st.bind_null(index);
  }
}

// One group of one stretch of the table: its chat value, rows and largest time.
struct StretchGroup {
  Value chat;
  std::int64_t rows = 0;
  Value last;
};
using StretchGroups = std::vector<StretchGroup>;

void add_group(Statement& st, StretchGroups& groups) {
  groups.push_back({value_of(st, 0), st.get_int(1), value_of(st, 2)});
}

void merge_groups(StretchGroups& into, StretchGroups&& from) {
  into.insert(into.end(), std::make_move_iterator(from.begin()),
              std::make_move_iterator(from.end()));
}

// The stretches' groups in the temporary table `name` of `db`, which the engine then merges as
// it grouped them: the same equality of chat values and the same order of times, whatever their
// types.
std::string merged_groups(const Database& db, const std::string& name,
                          const std::string& chat_column, const StretchGroups& groups) {
  db.exec("DROP TABLE IF EXISTS " + name);
  // Without declared types the values keep theirs.
  db.exec("CREATE TABLE " + name + " (chat, count, last)");
  db.exec("BEGIN");
  try {
    Statement insert = db.prepare("INSERT INTO " + name + " VALUES (?1, ?2, ?3)");
    for (const StretchGroup& g : groups) {
      insert.reset();
      bind_value(insert, 1, g.chat);
      insert.bind(2, g.rows);
      bind_value(insert, 3, g.last);
      insert.step();
    }
    db.exec("COMMIT");
  } catch (...) {
    db.exec("ROLLBACK");
    throw;
  }
  return "(SELECT chat AS " + chat_column + ", SUM(count) AS count, MAX(last) AS last FROM " +
         name + " GROUP BY chat)";
}

}  // namespace

CountPlan default_count_plan() {
  return {std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8)};
}

std::map<std::int64_t, std::int64_t> rows_per_chat(const Database& db,
                                                   const std::filesystem::path& file,
                                                   const std::string& table,
                                                   const std::string& chat_column,
                                                   const CountPlan& plan) {
  if (plan.threads <= 1 || largest_row_key(db, table) < plan.threaded_from_rows ||
      !indexed_by(db, table, chat_column))
    return count_in_one(db, table, chat_column);
  const std::optional<ValueRange> whole = integer_range(db, table, chat_column);
  if (!whole) return count_in_one(db, table, chat_column);
  std::vector<std::int64_t> lows = piece_lows(*whole, plan.threads * PIECES_PER_THREAD);
  const std::size_t threads = std::min(plan.threads, lows.size());
  auto [inner, last] = piece_sql(chat_column + ", COUNT(*)", table, chat_column,
                                 "GROUP BY " + chat_column);
  PieceRunner<std::map<std::int64_t, std::int64_t>> counter(
      file, std::move(inner), std::move(last), std::move(lows), whole->high, add_count,
      merge_counts);
  return counter.run(threads);
}

GroupedRows::GroupedRows(const Database& db, const std::filesystem::path& file,
                         const std::string& table, const std::string& chat_column,
                         const std::string& time_column, const CountPlan& plan)
    : db_(db) {
  // The unary plus keeps the engine from grouping along an index of the chat column, which
  // lacks the time: one random row lookup per row, several times slower than one pass over the
  // table and a sort.
  const std::string what = chat_column + ", COUNT(*) AS count, MAX(" + time_column + ") AS last";
  const std::string grouping = "GROUP BY +" + chat_column;
  sql_ = "(SELECT " + what + " FROM " + table + " " + grouping + ")";
  if (plan.threads <= 1 || largest_row_key(db, table) < plan.threaded_from_rows) return;
  const std::optional<ValueRange> keys = integer_range(db, table, "rowid");
  if (!keys) return;
  // A stretch of row keys costs the same per row wherever it lies: one per thread shares the
  // work and gives the fewest groups to merge.
  std::vector<std::int64_t> lows = piece_lows(*keys, plan.threads);
  const std::size_t threads = std::min(plan.threads, lows.size());
  auto [inner, last] = piece_sql(what, table, "rowid", grouping);
  PieceRunner<StretchGroups> grouper(file, std::move(inner), std::move(last), std::move(lows),
                                     keys->high, add_group, merge_groups);
  const StretchGroups groups = grouper.run(threads);
  temp_ = "temp.talvex_" + table + "_per_chat";
  sql_ = merged_groups(db, temp_, chat_column, groups);
}

GroupedRows::~GroupedRows() {
  if (temp_.empty()) return;
  try {
    db_.exec("DROP TABLE IF EXISTS " + temp_);
    // The temporary table's pages would otherwise stay in the connection's cache.
    db_.exec("PRAGMA shrink_memory");
  } catch (...) {
    // Only memory is at stake; the connection closes with the opened source.
  }
}

}  // namespace talvex
