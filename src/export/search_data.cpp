#include "export/search_data.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "export/extra_words.h"
#include "platform/ascii.h"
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

// Whether the eight bytes from `at` are ASCII that a string literal holds as it is.
bool plain_eight(std::string_view text, std::size_t at) {
  const std::uint64_t word = eight_bytes(text, at);
  return !((word & (EIGHT_ONES << 7)) || has_byte_below(word, 0x20) || has_byte(word, 0x7F) ||
           has_byte(word, '"') || has_byte(word, '\\') || has_byte(word, '<'));
}

// The ASCII bytes a string literal cannot hold as they are.
constexpr std::array<bool, 128> JS_ESCAPED = [] {
  std::array<bool, 128> escaped{};
  for (std::size_t b = 0; b < 128; ++b)
    escaped[b] = b < 0x20 || b == 0x7F || b == '"' || b == '\\' || b == '<';
  return escaped;
}();

// The words of a message that a search finds: a notice's or a call's sentence as its page says
// it, else its text, else the title of its media or card.
std::string_view words_of(const Message& m, ChatKind chat_kind, Lang lang, std::string& said) {
  if (m.notice) {
    said = notice_words(*m.notice, chat_kind, lang, value_as_is);
    return said;
  }
  if (m.kind == MessageKind::call) {
    said = m.call ? call_words(m, lang, value_as_is) : std::string(page_text(lang, Text::call));
    return said;
  }
  if (!m.text.empty() && m.kind != MessageKind::contact) return m.text;
  if (!m.vcard_name.empty()) return m.vcard_name;
  return m.media_title;
}

}  // namespace

std::string js_string(std::string_view text) {
  std::string out;
  append_js_string(out, text);
  return out;
}

void append_js_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t plain = 0;  // start of the run written as it is
  std::size_t window = 0;  // where the byte-by-byte walk may try eight bytes at a time again
  for (std::size_t i = 0; i < text.size();) {
    // Runs of plain ASCII are passed eight bytes at a time; after a word that is not, the next
    // eight bytes go one by one, so that a text in another alphabet is not tested eight bytes
    // at a time after every character.
    if (i >= window) {
      while (i + 8 <= text.size() && plain_eight(text, i)) i += 8;
      if (i >= text.size()) break;
      window = i + 8;
    }
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80 && !JS_ESCAPED[b]) {
      ++i;
      continue;
    }
    // A lead byte of the alphabets after Latin with its continuation byte is always a valid
    // character, and never U+2028 or U+2029.
    if (b >= 0xC2 && b <= 0xDF && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      i += 2;
      continue;
    }
    if (b >= 0x80) {
      const CodePoint c = code_point_at(text, i);
      if (c.valid && c.cp != 0x2028 && c.cp != 0x2029) {
        i += c.size;
        continue;
      }
      out.append(text, plain, i - plain);
      if (!c.valid)
        out += "\\ufffd"sv;
      else
        hex_escape(out, c.cp);
      i += c.size;
      plain = i;
      continue;
    }
    out.append(text, plain, i - plain);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b == '\n') {
      out += "\\n"sv;
    } else {
      hex_escape(out, b);
    }
    plain = ++i;
  }
  out.append(text, plain);
  out += '"';
}

SearchFile::SearchFile(const fs::path& path, const Chat& chat, Lang lang)
    : file_(path, PAGE_LINE_BREAK), chat_(chat), lang_(lang) {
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
  const std::string_view words = words_of(m, chat_.kind, lang_, said_);
  if (words.empty()) return;
  const std::size_t sender = sender_index(m);
  char number[24];
  waiting_ += '[';
  waiting_.append(number, std::to_chars(number, number + sizeof number, m.pk).ptr);
  waiting_ += ',';
  // The wall-clock time in the export's zone, counted as if it were UTC: what the pages show,
  // so that the search page shows and filters the same dates without knowing the zone.
  if (m.unix_time) {
    const double shown = *m.unix_time + m.utc_offset.value_or(0);
    const auto whole = static_cast<std::int64_t>(std::floor(shown));
    waiting_.append(number, std::to_chars(number, number + sizeof number, whole).ptr);
  } else {
    waiting_ += "null"sv;
  }
  waiting_ += ',';
  waiting_.append(number, std::to_chars(number, number + sizeof number, sender).ptr);
  waiting_ += ',';
  append_js_string(waiting_, words);
  waiting_ += ',';
  row_ends_.push_back(waiting_.size());
}

void SearchFile::place(std::size_t part) {
  if (row_ends_.empty()) return;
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
  if (placed_.size() >= (1 << 18)) {
    file_.write(placed_);
    placed_.clear();
  }
}

void SearchFile::finish(const PageSet& pages) {
  file_.write(placed_);
  placed_.clear();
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
