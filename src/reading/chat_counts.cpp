#include "reading/chat_counts.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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

void add_groups(Statement& st, std::map<std::int64_t, std::int64_t>& counts) {
  while (st.step()) counts[st.get_int(0)] += st.get_int(1);
}

std::map<std::int64_t, std::int64_t> count_in_one(const Database& db, const std::string& table,
                                                  const std::string& column) {
  std::map<std::int64_t, std::int64_t> counts;
  Statement st = db.prepare("SELECT " + column + ", COUNT(*) FROM " + table + " WHERE " + column +
                            " IS NOT NULL GROUP BY " + column);
  add_groups(st, counts);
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

class PieceCounter {
 public:
  PieceCounter(const std::filesystem::path& file, const std::string& table,
               const std::string& column, std::vector<std::int64_t> lows, std::int64_t high)
      : file_(file),
        sql_("SELECT " + column + ", COUNT(*) FROM " + table + " WHERE " + column + " >= ?1 AND " +
             column + " < ?2 GROUP BY " + column),
        last_sql_("SELECT " + column + ", COUNT(*) FROM " + table + " WHERE " + column +
                  " >= ?1 AND " + column + " <= ?2 GROUP BY " + column),
        lows_(std::move(lows)),
        high_(high) {}

  std::map<std::int64_t, std::int64_t> run(std::size_t threads) {
    std::vector<std::thread> started;
    try {
      for (std::size_t i = 0; i < threads; ++i) started.emplace_back([this] { work(); });
    } catch (...) {
      // The system would start no more: those that run count every piece between them.
      if (started.empty()) throw;
    }
    for (std::thread& thread : started) thread.join();
    if (failure_) std::rethrow_exception(failure_);
    return std::move(counts_);
  }

 private:
  void work() noexcept {
    try {
      std::map<std::int64_t, std::int64_t> mine;
      Database db = Database::open_readonly(file_);
      db.exec("PRAGMA cache_size = -" + std::to_string(PIECE_CACHE_KIB));
      Statement inner = db.prepare(sql_), last = db.prepare(last_sql_);
      for (std::size_t i; (i = next_++) < lows_.size() && !failed_.load();) {
        const bool is_last = i + 1 == lows_.size();
        Statement& st = is_last ? last : inner;
        st.reset();
        st.bind(1, lows_[i]).bind(2, is_last ? high_ : lows_[i + 1]);
        add_groups(st, mine);
      }
      const std::lock_guard<std::mutex> held(lock_);
      for (const auto& [chat, n] : mine) counts_[chat] += n;
    } catch (...) {
      failed_ = true;
      const std::lock_guard<std::mutex> held(lock_);
      if (!failure_) failure_ = std::current_exception();
    }
  }

  const std::filesystem::path& file_;
  const std::string sql_;       // a piece below the last
  const std::string last_sql_;  // the last piece, its largest value included
  const std::vector<std::int64_t> lows_;
  const std::int64_t high_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex lock_;  // guards what follows
  std::map<std::int64_t, std::int64_t> counts_;
  std::exception_ptr failure_;
};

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
  PieceCounter counter(file, table, chat_column, std::move(lows), whole->high);
  return counter.run(threads);
}

}  // namespace talvex
