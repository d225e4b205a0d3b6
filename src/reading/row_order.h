#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "reading/records.h"
#include "sources/sqlite.h"

namespace talvex {

// Sorting a chat's rows only where they need it. A chat's message query orders by sort columns
// (times, then the row key as the tie-break), and the engine pays for that with a sort of
// whole result rows, although the rows nearly always lie in that order by row key already,
// which the chat's index hands over unsorted. So a chat is read by row key first, its rows'
// sort values checked as they come: while they never go down, ordering by the row key alone
// gives the very same sequence, ties included, since the row key is the last sort column. The
// messages are held back until the order is known, since a streaming consumer cannot take back
// what it was given: to the chat's end for most chats, and for a long chat up to a bound, after
// which one walk over the sort columns of the rest of the chat's table rows by row key (a
// superset of the rows the query keeps: a subsequence of rows in order is in order) decides
// for the rest. A row out of order before anything was handed over makes the reader drop what
// it held and read the chat again with the full ORDER BY; that happens for few chats, and
// costs them one pass more than the sort alone would.

// Tells, row after row, whether the values of a row's sort columns are at least those of the
// row before, compared as the engine's ORDER BY compares them (NULL first, integers and reals
// by value). A TEXT or BLOB value counts as out of order: such a store is left to the engine's
// own sort.
class OrderCheck {
 public:
  // The sort columns are the result columns 0 .. count - 1, in that order of precedence.
  explicit OrderCheck(int count);
  // The sort columns are the result columns `columns`, in that order of precedence.
  explicit OrderCheck(std::vector<int> columns);
  void next(const Statement& row);
  bool sorted() const { return sorted_; }
  // Goes on with the rows of another statement, whose sort columns are `columns` (as many as
  // before), compared with the last row seen.
  void read_from(std::vector<int> columns);

 private:
  struct Value {
    bool null = true;
    bool integer = false;
    std::int64_t i = 0;
    double d = 0;
  };
  static int compare(const Value& a, const Value& b);

  std::vector<int> columns_;
  bool sorted_ = true;
  std::vector<Value> last_, current_;
};

// Steps `walk` (bound; its rows ordered by row key) into `check` until a row goes down or to its
// end: whether none did. Throws DatabaseError.
bool rows_in_order(Statement& walk, OrderCheck& check);

// How much of one chat a reader holds back while the order of its rows is not known: at most
// this many messages, and no more once their texts and cards add up to this many bytes.
inline constexpr std::size_t HELD_MESSAGES = 1024;
inline constexpr std::size_t HELD_TEXT_BYTES = std::size_t{256} << 10;

// One chat's query ordered by row key, and how to tell its order.
struct ByKeyRows {
  Statement& rows;        // bound, its rows ordered by row key
  std::vector<int> sort;  // its result columns that the full order sorts by, before the row key
  int key;                // its row key's result column
  int time;               // a result column whose number travels with each message, or -1
  // Steps the sort columns of the chat's table rows after row key `after` into `check` (with
  // rows_in_order): whether they are in order. Called at most once per chat.
  std::function<bool(OrderCheck& check, std::int64_t after)> rest_in_order;
};

// Fills `m`, fresh from clear_for_next_row, from the current row of a chat's message query.
using RowReader = std::function<void(const Statement& row, Message& m)>;
// Takes a message as a sink does, with the number of the row's `time` column (absent without
// one, or for NULL and text that is no number).
using TimedSink = std::function<void(Message& m, std::optional<double> time)>;

// Reads chats by row key where that is their order. The records it holds back stay for the next
// chat, so that their buffers are reused (those grown past a kilobyte are let go): about two
// megabytes at most between chats. One thread at a time, like its reader.
class HeldChat {
 public:
  // Steps `by_key` to its end, handing each row to `hand` as `read` makes it, in order, and
  // returns true; or returns false, having handed nothing over, as soon as a row turns out to
  // be out of order (the caller then reads the chat in full order). Throws DatabaseError and
  // whatever `read`, `hand` or rest_in_order throws.
  bool read_by_key(const ByKeyRows& by_key, const RowReader& read, const TimedSink& hand);
  // Hands every row of the chat over in full order: by row key where that is the order
  // (read_by_key), else, after `restart` has set what reading rows keeps back to the chat's
  // start, from the statement `ordered` gives (prepared and bound only then; the same result
  // columns as `by_key` in full order). Throws what read_by_key throws.
  void read(const ByKeyRows& by_key, const std::function<Statement&()>& ordered,
            const std::function<void()>& restart, const RowReader& read, const TimedSink& hand);

 private:
  struct Held {
    Message m;
    std::optional<double> time;
  };
  void release(std::size_t used);

  std::vector<Held> held_;
};


}  // namespace talvex
