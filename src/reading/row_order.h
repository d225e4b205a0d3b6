#pragma once

#include <cstdint>
#include <vector>

#include "sources/sqlite.h"

namespace talvex {

// Sorting a chat's rows only where they need it. A chat's message query orders by sort columns
// (times, then the row key as the tie-break), and the engine pays for that with a sort of
// whole result rows, although the rows nearly always lie in that order by row key already,
// which the chat's index hands over unsorted. Before a chat is read, one walk over the sort
// columns of its table's rows by row key (all of the chat's rows, so a superset of those the
// query keeps: a subsequence of rows in order is in order) tells whether they never go down; if
// so, ordering by the row key alone gives the very same sequence, ties included, since the row
// key is the last sort column; if not, the chat is read with the full ORDER BY. Deciding before
// the first row is handed over keeps the streaming export byte-identical either way, where
// finding a stray row in the middle of the stream would come too late. The walk reads two
// columns of each row and costs about half of what the sort saves.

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
// row key) until a row goes down or to its end: whether none did. Throws DatabaseError.
bool rows_in_order(Statement& walk, int sort_columns);

}  // namespace talvex
