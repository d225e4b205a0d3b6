#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "opening/whatsapp_data.h"
#include "reading/records.h"
#include "sources/sqlite.h"

namespace talvex {

// Reading the values of one result row the way both chat readers need: leniently, since the
// apps, their migrations and other writers store numbers in every storage class.

// The value a code stands for in a code table; absent for an absent or unlisted code.
template <typename Value, std::size_t N>
std::optional<Value> lookup(const std::array<std::pair<std::int64_t, Value>, N>& table,
                            std::optional<std::int64_t> code) {
  if (!code) return std::nullopt;
  for (const auto& [key, value] : table)
    if (key == *code) return value;
  return std::nullopt;
}

// "<alias>.<column> AS <column>" when `columns` has the column, else "NULL AS <column>", so that
// a query names the same result columns whichever optional columns the store has. The names
// come from the readers' fixed lists, never from data.
std::string optional_column(const ColumnSet& columns, std::string_view alias,
                            std::string_view column);
// The same under the result name `name`, for columns whose own name another joined table uses.
std::string optional_column_as(const ColumnSet& columns, std::string_view alias,
                               std::string_view column, std::string_view name);

// A stored number of any storage class: integers and reals as they are, text when it is a
// number and nothing else (a leading "+" allowed). Absent for NULL and anything else.
std::optional<double> number(const Statement& row, int i);
// An integer code (type, status, session type): integers, and reals without a fraction.
std::optional<std::int64_t> code(const Statement& row, int i);
// The same with NULL as 0, which is what the apps' type and status columns mean by it.
std::optional<std::int64_t> code_or_zero(const Statement& row, int i);
// A flag: a stored number other than 0.
bool flag(const Statement& row, int i);
// A coordinate: a stored number, absent when it is 0.0.
std::optional<double> coordinate(const Statement& row, int i);
// A text value, absent for NULL and for the empty text alike.
std::optional<std::string> nonempty_text(const Statement& row, int i);
// The same without a copy, valid as long as Statement::get_view's view.
std::optional<std::string_view> nonempty_view(const Statement& row, int i);
// Sets `to` to a text column, absent for NULL, writing into the buffer `to` already holds so
// that a record reused from row to row allocates nothing for a value that fits.
void assign_optional_text(std::optional<std::string>& to, const Statement& row, int i);

// A text column as text of at most `cap` bytes, cut at a character boundary; `cut` is set when
// anything was left out. Empty for NULL, like Statement::get_text. The column is selected
// whole: the engine loads a value whole to hand over any part of it (a substr() in the query
// only added a copy of its first characters), and the record keeps no more than `cap` bytes.
std::string capped_text(const Statement& row, int i, std::size_t cap, bool& cut);
// The same without a copy, valid as long as Statement::get_view's view.
std::string_view capped_view(const Statement& row, int i, std::size_t cap, bool& cut);

// How many rows "SELECT COUNT(*)<from_where>" finds with `key` bound to its one parameter; the
// statement is kept by `data` for the next chat. Throws DatabaseError.
std::int64_t count_rows(WhatsAppData& data, const std::string& from_where, std::int64_t key);

// Orders chats newest first by their last date, chats without one last; ties keep their order.
void sort_newest_first(std::vector<Chat>& chats);

}  // namespace talvex
