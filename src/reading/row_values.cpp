/*
 * Turns single result columns into optional numbers, codes, flags and texts, and supplies the
 * query fragments, row count and chat ordering used alongside them. The numeric readers look at a
 * value's storage class first: number() also parses text, and flag() and coordinate() build on it,
 * while code() and code_or_zero() share a stricter conversion that takes no text. The readers that
 * return views copy nothing, so their results last no longer than the row's own view.
 */
#include "reading/row_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/text.h"

namespace talvex {

std::string optional_column(const ColumnSet& columns, std::string_view alias,
                            std::string_view column) {
  return optional_column_as(columns, alias, column, column);
}

std::string optional_column_as(const ColumnSet& columns, std::string_view alias,
                               std::string_view column, std::string_view name) {
  if (columns.count(column))
    return std::string(alias) + "." + std::string(column) + " AS " + std::string(name);
  return "NULL AS " + std::string(name);
}

std::optional<double> number(const Statement& row, int i) {
  const ColumnValue stored = row.value(i);
  switch (stored.type()) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      return stored.get_double();
    case SQLITE_TEXT: {
      std::string_view s = trim_space(stored.get_view());
      // std::from_chars takes a leading "-" but no "+", so a "+" is dropped first: "+5" is parsed
      // as "5".
      if (!s.empty() && s.front() == '+') s.remove_prefix(1);
      double value = 0;
      auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
      // The parse has to use up the whole text: "12abc" yields 12 but stops at the "a", so the
      // result is absent. A number out of range for a double is caught by `error`.
      if (s.empty() || error != std::errc() || end != s.data() + s.size()) return std::nullopt;
      return value;
    }
    default:
      return std::nullopt;
  }
}

namespace {

// code() of a value whose storage class is `type`, asked of the engine once: this runs for a
// few columns of every row.
std::optional<std::int64_t> code_of(const ColumnValue& value, int type) {
  if (type == SQLITE_INTEGER) return value.get_int();
  if (type != SQLITE_FLOAT) return std::nullopt;
  double d = value.get_double();
  // 3.0 passes as 3, while 3.5 differs from its floor and is absent. The bound lies just under
  // 2^53 (9007199254740992), past which a double can no longer tell neighbouring integers apart,
  // and it also keeps the cast below in range.
  if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9e15) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

}  // namespace

std::optional<std::int64_t> code(const Statement& row, int i) {
  const ColumnValue value = row.value(i);
  return code_of(value, value.type());
}

std::optional<std::int64_t> code_or_zero(const Statement& row, int i) {
  const ColumnValue value = row.value(i);
  const int type = value.type();
  // Only NULL becomes 0; text and blobs still come back absent from code_of().
  if (type == SQLITE_NULL) return 0;
  return code_of(value, type);
}

bool flag(const Statement& row, int i) {
  std::optional<double> value = number(row, i);
  return value && *value != 0;
}

std::optional<double> coordinate(const Statement& row, int i) {
  std::optional<double> value = number(row, i);
  if (!value || *value == 0.0) return std::nullopt;
  return value;
}

std::optional<std::string> nonempty_text(const Statement& row, int i) {
  std::optional<std::string> text = row.get_optional_text(i);
  if (text && text->empty()) return std::nullopt;
  return text;
}

std::optional<std::string_view> nonempty_view(const Statement& row, int i) {
  std::string_view text = row.get_view(i);
  if (text.empty()) return std::nullopt;
  return text;
}

void assign_optional_text(std::optional<std::string>& to, const Statement& row, int i) {
  const ColumnValue value = row.value(i);
  if (value.is_null()) {
    to.reset();
    return;
  }
  std::string_view text = value.get_view();
  if (to)
    to->assign(text);
  else
    to.emplace(text);
}

std::string capped_text(const Statement& row, int i, std::size_t cap, bool& cut) {
  return std::string(capped_view(row, i, cap, cut));
}

std::string_view capped_view(const Statement& row, int i, std::size_t cap, bool& cut) {
  std::string_view value = row.get_view(i);
  // Sizes are in bytes, and a value of exactly `cap` bytes stays whole. `cut` is overwritten on
  // each call, so a caller that reads several columns needs to collect the results itself.
  cut = value.size() > cap;
  return cut ? cut_at_character(value, cap) : value;
}

std::int64_t count_rows(WhatsAppData& data, const std::string& from_where, std::int64_t key) {
  // Only `key` is bound, so the SQL text stays the same from chat to chat for one `from_where`.
  Statement& st = data.prepared("SELECT COUNT(*)" + from_where);
  st.bind(1, key);
  return st.step() ? st.get_int(0) : 0;
}

void sort_newest_first(std::vector<Chat>& chats) {
  std::stable_sort(chats.begin(), chats.end(), [](const Chat& a, const Chat& b) {
    if (a.last_date && b.last_date) return *a.last_date > *b.last_date;
    return a.last_date.has_value() && !b.last_date.has_value();
  });
}

}  // namespace talvex
