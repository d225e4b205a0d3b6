#include "reading/row_order.h"

#include <cmath>
#include <numeric>
#include <utility>

#include "reading/row_values.h"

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

// A held record whose texts grew past this keeps them only for its chat: the next chat starts
// it afresh, so that between chats a thread's held records (HELD_MESSAGES of about a kilobyte
// each) keep no more than about as much again in texts, whatever texts went through them.
constexpr std::size_t KEPT_HELD_BYTES = 1024;

std::size_t text_bytes(const Message& m) { return m.text.size() + m.vcard.size(); }

std::size_t buffer_bytes(const Message& m) {
  return m.text.capacity() + m.vcard.capacity() + m.url.capacity() + m.media_title.capacity();
}

std::optional<double> time_of(const Statement& row, int time) {
  return time < 0 ? std::nullopt : number(row, time);
}

}  // namespace

int OrderCheck::compare(const Value& a, const Value& b) {
  if (a.null || b.null) return a.null == b.null ? 0 : a.null ? -1 : 1;
  if (a.integer && b.integer) return a.i == b.i ? 0 : a.i < b.i ? -1 : 1;
  if (a.integer) return compare_int_real(a.i, b.d);
  if (b.integer) return -compare_int_real(b.i, a.d);
  return a.d == b.d ? 0 : a.d < b.d ? -1 : 1;
}

OrderCheck::OrderCheck(int count) : columns_(static_cast<std::size_t>(count)) {
  std::iota(columns_.begin(), columns_.end(), 0);
}

OrderCheck::OrderCheck(std::vector<int> columns) : columns_(std::move(columns)) {}

void OrderCheck::read_from(std::vector<int> columns) { columns_ = std::move(columns); }

void OrderCheck::next(const Statement& row) {
  if (!sorted_) return;
  current_.assign(columns_.size(), Value{});
  for (std::size_t k = 0; k < columns_.size(); ++k) {
    const ColumnValue value = row.value(columns_[k]);
    Value& v = current_[k];
    switch (value.type()) {
      case SQLITE_NULL:
        break;
      case SQLITE_INTEGER:
        v = Value{false, true, value.get_int(), 0};
        break;
      case SQLITE_FLOAT:
        v = Value{false, false, 0, value.get_double()};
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

bool rows_in_order(Statement& walk, OrderCheck& check) {
  while (check.sorted() && walk.step()) check.next(walk);
  return check.sorted();
}

bool HeldChat::read_by_key(const ByKeyRows& by_key, const RowReader& read, const TimedSink& hand) {
  OrderCheck check(by_key.sort);
  std::size_t used = 0, bytes = 0;
  // Once the rest of the chat is known to be in order, rows go straight on.
  bool holding = true;
  Message direct;
  while (by_key.rows.step()) {
    if (!holding) {
      clear_for_next_row(direct);
      read(by_key.rows, direct);
      hand(direct, time_of(by_key.rows, by_key.time));
      continue;
    }
    check.next(by_key.rows);
    if (!check.sorted()) {
      release(used);
      return false;
    }
    if (used == held_.size()) held_.emplace_back();
    Held& h = held_[used++];
    clear_for_next_row(h.m);
    read(by_key.rows, h.m);
    h.time = time_of(by_key.rows, by_key.time);
    bytes += text_bytes(h.m);
    if (used < HELD_MESSAGES && bytes < HELD_TEXT_BYTES) continue;
    if (!by_key.rest_in_order(check, by_key.rows.get_int(by_key.key))) {
      release(used);
      return false;
    }
    for (std::size_t i = 0; i < used; ++i) hand(held_[i].m, held_[i].time);
    release(used);
    used = 0;
    holding = false;
  }
  for (std::size_t i = 0; i < used; ++i) hand(held_[i].m, held_[i].time);
  release(used);
  return true;
}

void HeldChat::release(std::size_t used) {
  for (std::size_t i = 0; i < used; ++i)
    if (buffer_bytes(held_[i].m) > KEPT_HELD_BYTES) held_[i].m = Message{};
}

void HeldChat::read(const ByKeyRows& by_key, const std::function<Statement&()>& ordered,
                    const std::function<void()>& restart, const RowReader& read,
                    const TimedSink& hand) {
  if (read_by_key(by_key, read, hand)) return;
  restart();
  Statement& rows = ordered();
  Message m;
  while (rows.step()) {
    clear_for_next_row(m);
    read(rows, m);
    hand(m, time_of(rows, by_key.time));
  }
}

}  // namespace talvex
