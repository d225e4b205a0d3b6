#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "opening/whatsapp_data.h"
#include "sources/sqlite.h"

namespace talvex {

// Sorting a chat's rows only where they need it. A chat's message query orders by sort columns
// (times, then the row key as the tie-break), and the engine pays for that with a sort of
// whole result rows, although the rows nearly always lie in that order by row key already,
// which the chat's index hands over unsorted. Before a chat is read, one walk over its rows by
// row key (which also counts them) tells whether the sort columns never go down along it; if
// so, ordering by the row key alone gives the very same sequence, ties included, since the row
// key is the last sort column; if not, the chat is read with the full ORDER BY. Deciding before
// the first row is handed over keeps the streaming export byte-identical either way, where
// finding a stray row in the middle of the stream would come too late.

// What the walk over one chat's rows by row key found.
struct RowOrder {
  std::int64_t rows = 0;
  bool sorted = true;  // the sort columns never went down from one row to the next
};

// Tells, row after row, whether the values of a row's first `count` columns are at least those
// of the row before, compared as the engine's ORDER BY compares them (NULL first, integers and
// reals by value). A TEXT or BLOB value counts as out of order: such a store is left to the
// engine's own sort.
class OrderCheck {
 public:
  explicit OrderCheck(int count) : count_(count) {}
  void next(const Statement& row);
  bool sorted() const { return sorted_; }

 private:
  struct Value {
    bool null = true;
    bool integer = false;
    std::int64_t i = 0;
    double d = 0;
  };
  static int compare(const Value& a, const Value& b);

  int count_;
  bool sorted_ = true;
  std::vector<Value> last_, current_;
};

// Steps `walk_sql` (the sort columns first, ordered by row key, one parameter) with `key` bound
// and returns what it found. The statement is kept by `data`. Throws DatabaseError.
RowOrder walk_rows(WhatsAppData& data, const std::string& walk_sql, int sort_columns,
                   std::int64_t key);

// The last chat walked, so that counting a chat and then reading it walks it once.
class ChatOrderMemo {
 public:
  const RowOrder& of(WhatsAppData& data, const std::string& walk_sql, int sort_columns,
                     std::int64_t key);

 private:
  std::optional<std::pair<std::int64_t, RowOrder>> last_;
};

}  // namespace talvex
