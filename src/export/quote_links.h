#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "reading/records.h"

namespace talvex {

// Where a quoted reply's original is on a chat's pages, found from the original's time and the
// times at which the parts begin: memory grows with the parts, not with the messages. Messages
// come in page order; those of the day being read are not on a part yet, so a link to a part that
// the day may still join is written with a mark that place() turns into the file or nothing.
// Used by one thread at a time.
class QuoteLinks {
 public:
  // The link from a message of the day being read to the original `quote` names: "#m<pk>",
  // "page-2.html#m<pk>", or a marked link; absent when the quote has no target or its time is
  // not among the messages seen so far.
  std::optional<std::string> href(const Quote& quote);
  // A message of the day being read, after its href() calls.
  void seen(const Message& m);
  // The messages seen since the last call went onto part `part` (counted from 0; the part file
  // "page-<part + 1>.html", the last one later renamed index.html); their text is `html` from
  // `from` on, in which the marks are resolved.
  void place(std::size_t part, std::string& html, std::size_t from = 0);

 private:
  struct Start {
    double first = 0;  // the earliest time placed on the part
    std::size_t part = 0;
  };
  std::vector<Start> starts_;
  std::optional<double> pending_first_;  // the earliest time of the day being read
  std::optional<double> last_seen_;
  bool marked_ = false;  // the day's text holds marks
};

}  // namespace talvex
