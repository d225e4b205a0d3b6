#include "reading/row_order.h"

#include <cmath>

namespace talvex {
namespace {

// -1, 0 or 1 as integer `i` is below, equal to or above real `d` (not NaN: the engine stores
// NaN as NULL), exactly, even where `i` has no exact double.
int compare_int_real(std::int64_t i, double d) {
  if (d < -9223372036854775808.0) return 1;
  if (d >= 9223372036854775808.0) return -1;
  const double whole = std::floor(d);
  const auto w = static_cast<std::int64_t>(whole);
  if (i != w) return i < w ? -1 : 1;
  return whole < d ? -1 : 0;
}

}  // namespace

int OrderCheck::compare(const Value& a, const Value& b) {
  if (a.null || b.null) return a.null == b.null ? 0 : a.null ? -1 : 1;
  if (a.integer && b.integer) return a.i == b.i ? 0 : a.i < b.i ? -1 : 1;
  if (a.integer) return compare_int_real(a.i, b.d);
  if (b.integer) return -compare_int_real(b.i, a.d);
  return a.d == b.d ? 0 : a.d < b.d ? -1 : 1;
}

void OrderCheck::next(const Statement& row) {
  if (!sorted_) return;
  current_.assign(static_cast<std::size_t>(count_), Value{});
  for (int c = 0; c < count_; ++c) {
    Value& v = current_[static_cast<std::size_t>(c)];
    switch (row.type(c)) {
      case SQLITE_NULL:
        break;
      case SQLITE_INTEGER:
        v = Value{false, true, row.get_int(c), 0};
        break;
      case SQLITE_FLOAT:
        v = Value{false, false, 0, row.get_double(c)};
        break;
      default:
        sorted_ = false;
        return;
    }
  }
  if (!last_.empty()) {
    for (std::size_t c = 0; c < current_.size(); ++c) {
      const int order = compare(last_[c], current_[c]);
      if (order < 0) break;
      if (order > 0) {
        sorted_ = false;
        return;
      }
    }
  }
  last_.swap(current_);
}

bool rows_in_order(Statement& walk, int sort_columns) {
  OrderCheck check(sort_columns);
  while (check.sorted() && walk.step()) check.next(walk);
  return check.sorted();
}

}  // namespace talvex
