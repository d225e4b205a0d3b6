#include "export/quote_links.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace talvex {
namespace {

// Starts a mark: "<" cannot come from the database, whose text is always escaped.
constexpr std::string_view MARK = "<@";

std::string part_file(std::size_t part) { return "page-" + std::to_string(part + 1) + ".html"; }

}  // namespace

std::optional<std::string> QuoteLinks::href(const Quote& q) {
  if (!q.target_pk || !q.target_unix || !last_seen_ || *q.target_unix > *last_seen_)
    return std::nullopt;
  const std::string anchor = "#m" + std::to_string(*q.target_pk);
  const double t = *q.target_unix;
  if (pending_first_ && t >= *pending_first_) return anchor;
  // The last part that began at or before the original's time holds it.
  for (auto it = starts_.rbegin(); it != starts_.rend(); ++it) {
    if (it->first > t) continue;
    // Only the newest part may yet be joined by the day being read, or be renamed index.html.
    if (it->part < starts_.back().part) return part_file(it->part) + anchor;
    marked_ = true;
    return std::string(MARK) + std::to_string(it->part) + ">" + anchor;
  }
  return std::nullopt;
}

void QuoteLinks::seen(const Message& m) {
  if (!m.unix_time) return;
  const double t = *m.unix_time;
  pending_first_ = pending_first_ ? std::min(*pending_first_, t) : t;
  last_seen_ = last_seen_ ? std::max(*last_seen_, t) : t;
}

void QuoteLinks::place(std::size_t part, std::string& html, std::size_t from) {
  if (pending_first_) {
    if (!starts_.empty() && starts_.back().part == part)
      starts_.back().first = std::min(starts_.back().first, *pending_first_);
    else
      starts_.push_back({*pending_first_, part});
  }
  pending_first_.reset();
  if (!std::exchange(marked_, false)) return;
  std::string out;
  std::size_t plain = from;
  for (std::size_t at = html.find(MARK, from); at != std::string::npos; at = html.find(MARK, at)) {
    const std::size_t digits = at + MARK.size();
    const std::size_t close = html.find('>', digits);
    std::size_t target = 0;
    std::from_chars(html.data() + digits, html.data() + close, target);
    out.append(html, plain, at - plain);
    if (target != part) out += part_file(target);
    at = plain = close + 1;
  }
  out.append(html, plain);
  html.replace(from, std::string::npos, out);
}

}  // namespace talvex
