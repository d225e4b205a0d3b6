#include "export/search_data.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "export/extra_words.h"
#include "export/numbers.h"
#include "platform/ascii.h"
#include "platform/text.h"
#include "platform/text_scan.h"
#include "reading/naming.h"

namespace talvex {

// Literals appended as views: their length is known when compiled, not counted each time.
using namespace std::string_view_literals;
namespace {

void hex_escape(std::string& out, unsigned value) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += "\\u"sv;
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(value >> shift) & 0xF];
}

// The ASCII bytes a string literal cannot hold as they are.
constexpr std::array<bool, 128> JS_ESCAPED = [] {
  std::array<bool, 128> escaped{};
  for (std::size_t b = 0; b < 128; ++b)
    escaped[b] = b < 0x20 || b == 0x7F || b == '"' || b == '\\' || b == '<';
  return escaped;
}();

// The first ASCII byte from `from` on that a string literal cannot hold as it is, or the end:
// found eight bytes at a time, whatever alphabet the text is in.
std::size_t next_ascii_escape(std::string_view text, std::size_t from) {
  std::size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    const std::uint64_t word = eight_bytes(text, i);
    const std::uint64_t marks = bytes_below_space(word) | bytes_equal(word, 0x7F) |
                                bytes_equal(word, '"') | bytes_equal(word, '\\') |
                                bytes_equal(word, '<');
    if (marks != 0) return i + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
  }
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80 && JS_ESCAPED[b]) break;
    ++i;
  }
  return i;
}

// `run`, which holds no ASCII byte that needs an escape, as a string literal holds it: bytes
// that are not UTF-8 as U+FFFD, U+2028 and U+2029 escaped, the rest as it is. Almost every run is
// valid and free of both, and goes whole.
void append_js_run(std::string& out, std::string_view run) {
  if (valid_utf8_prefix(run) == run.size() && !holds_line_separator(run)) {
    out.append(run);
    return;
  }
  std::size_t plain = 0;  // start of the characters written as they are
  for (std::size_t i = 0; i < run.size();) {
    const CodePoint c = code_point_at(run, i);
    if (c.valid && c.cp != 0x2028 && c.cp != 0x2029) {
      i += c.size;
      continue;
    }
    out.append(run, plain, i - plain);
    if (!c.valid)
      out += "\\ufffd"sv;
    else
      hex_escape(out, c.cp);
    i += c.size;
    plain = i;
  }
  out.append(run, plain);
}

// The words of a message that a search finds: a notice's or a call's sentence as its page says
// it, else its text (with what the export found of it), else the title of its media or card.
struct Words {
  std::string_view text;
  const std::optional<TextScan>& scan;
};
Words words_of(const Message& m, ChatKind chat_kind, Lang lang, std::string& said) {
  static const std::optional<TextScan> UNKNOWN;
  if (m.notice) {
    said = notice_words(*m.notice, chat_kind, lang, value_as_is);
    return {said, UNKNOWN};
  }
  if (m.kind == MessageKind::call) {
    said = m.call ? call_words(m, lang, value_as_is) : std::string(page_text(lang, Text::call));
    return {said, UNKNOWN};
  }
  if (!m.text.empty() && m.kind != MessageKind::contact) return {m.text, m.text_scan};
  if (!m.vcard_name.empty()) return {m.vcard_name, UNKNOWN};
  return {m.media_title, UNKNOWN};
}

}  // namespace

std::string js_string(std::string_view text) {
  std::string out;
  append_js_string(out, text);
  return out;
}

void append_js_string(std::string& out, std::string_view text,
                      const std::optional<TextScan>& scan) {
  if (scan && scan->js_plain_but_line_feeds()) {
    out += '"';
    for (std::size_t from = 0;;) {
      const std::size_t feed = scan->line_feed ? text.find('\n', from) : text.npos;
      out.append(text.substr(from, feed - from));
      if (feed == text.npos) break;
      out += "\\n"sv;
      from = feed + 1;
    }
    out += '"';
    return;
  }
  out += '"';
  for (std::size_t from = 0;;) {
    const std::size_t at = next_ascii_escape(text, from);
    append_js_run(out, text.substr(from, at - from));
    if (at == text.size()) break;
    const auto b = static_cast<unsigned char>(text[at]);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b == '\n') {
      out += "\\n"sv;
    } else {
      hex_escape(out, b);
    }
    from = at + 1;
  }
  out += '"';
}

namespace {

// How many bytes of placed rows wait before they are handed to the file.
constexpr std::size_t PLACED_BYTES = 1 << 18;

}  // namespace

SearchFile::SearchFile(const fs::path& path, const Chat& chat, Lang lang, WriteBehind* behind)
    : file_(path, PAGE_LINE_BREAK, behind), chat_(chat), lang_(lang) {
  file_.write("talvexChat({m:[");
}

std::size_t SearchFile::sender_index(const Message& m) {
  // A notice nobody sent is not the owner's, whose sender is "".
  if (m.kind == MessageKind::system && !m.from_me && m.sender.empty()) {
    if (!nobody_) {
      nobody_ = sender_order_.size();
      sender_order_.push_back(nullptr);
    }
    return *nobody_;
  }
  const std::string_view sender = m.from_me ? std::string_view() : std::string_view(m.sender);
  if (any_sender_ && sender == last_sender_) return last_index_;
  auto it = senders_.find(sender);
  if (it == senders_.end()) {
    it = senders_.emplace(std::string(sender), sender_order_.size()).first;
    sender_order_.push_back(&it->first);
  }
  last_sender_.assign(sender);
  last_index_ = it->second;
  any_sender_ = true;
  return last_index_;
}

void SearchFile::add(const Message& m) {
  const Words words = words_of(m, chat_.kind, lang_, said_);
  if (words.text.empty()) return;
  const std::size_t sender = sender_index(m);
  // "[pk,shown time,sender," written back to front, and appended in one piece.
  char head[3 * DECIMAL_MAX + 4];
  char* const end = head + sizeof head;
  char* p = end;
  *--p = ',';
  p = decimal_before(p, static_cast<std::int64_t>(sender));
  *--p = ',';
  // The wall-clock time in the export's zone, counted as if it were UTC: what the pages show,
  // so that the search page shows and filters the same dates without knowing the zone.
  if (m.unix_time) {
    const double shown = *m.unix_time + m.utc_offset.value_or(0);
    p = decimal_before(p, static_cast<std::int64_t>(std::floor(shown)));
  } else {
    p -= 4;
    std::memcpy(p, "null", 4);
  }
  *--p = ',';
  p = decimal_before(p, m.pk);
  *--p = '[';
  waiting_.append(p, static_cast<std::size_t>(end - p));
  append_js_string(waiting_, words.text, words.scan);
  waiting_ += ',';
  row_ends_.push_back(waiting_.size());
}

void SearchFile::place(std::size_t part) {
  if (row_ends_.empty()) return;
  // Room for a full write and the day that ends it, so that the rows are not copied as it grows.
  if (placed_.capacity() < PLACED_BYTES + PLACED_BYTES / 4)
    placed_.reserve(PLACED_BYTES + PLACED_BYTES / 4);
  char number[24];
  const std::string_view tail(number, std::to_chars(number, number + sizeof number, part).ptr);
  std::size_t start = 0;
  for (std::size_t end : row_ends_) {
    if (!first_) placed_ += ",\n"sv;
    first_ = false;
    placed_.append(waiting_, start, end - start).append(tail) += ']';
    start = end;
  }
  waiting_.clear();
  row_ends_.clear();
  // Rows go to the file in large writes, not a day's at a time.
  if (placed_.size() >= PLACED_BYTES) file_.hand(placed_);
}

void SearchFile::finish(const PageSet& pages) {
  file_.hand(placed_);
  std::string tail = "],senders:[";
  for (std::size_t i = 0; i < sender_order_.size(); ++i)
    tail += (i ? "," : "") + (sender_order_[i] ? js_string(*sender_order_[i]) : "null");
  tail += "],pages:["sv;
  for (std::size_t i = 0; i < pages.parts.size(); ++i)
    tail += (i ? "," : "") + js_string(link_target(pages.parts[i].file));
  tail += "],chat:" + js_string(chat_.name) + ",folder:" +
          js_string("chats/" + link_target(chat_.folder) + "/") + "});\n";
  file_.write(tail);
  file_.commit();
}

}  // namespace talvex
