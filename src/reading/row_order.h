#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// Steps `walk` (bound; its first `sort_columns` columns the sort columns, its rows ordered by
// row key) to its end and returns what it found. Throws DatabaseError.
RowOrder walk_rows(Statement& walk, int sort_columns);

// The last chat walked, so that counting a chat and then reading it walks it once.
class ChatOrderMemo {
 public:
  // The walk of chat `chat_pk`: `walk` runs unless it is the chat walked last.
  const RowOrder& of(std::int64_t chat_pk, const std::function<RowOrder()>& walk);

 private:
  std::optional<std::pair<std::int64_t, RowOrder>> last_;
};

}  // namespace talvex
