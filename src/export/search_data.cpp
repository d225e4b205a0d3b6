#include "export/search_data.h"

#include <cmath>

#include "export/extra_words.h"
#include "reading/naming.h"

namespace talvex {
namespace {

void hex_escape(std::string& out, unsigned value) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(value >> shift) & 0xF];
}

std::string as_is(std::string_view value) { return std::string(value); }

// The words of a message that a search finds: a notice's or a call's sentence as its page says
// it, else its text, else the title of its media or card.
std::string_view words_of(const Message& m, ChatKind chat_kind, Lang lang, std::string& said) {
  if (m.notice) {
    said = notice_words(*m.notice, chat_kind, lang, as_is);
    return said;
  }
  if (m.kind == MessageKind::call) {
    said = m.call ? call_words(m, lang, as_is) : std::string(page_text(lang, Text::call));
    return said;
  }
  if (!m.text.empty() && m.kind != MessageKind::contact) return m.text;
  if (!m.vcard_name.empty()) return m.vcard_name;
  return m.media_title;
}

}  // namespace

std::string js_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
      const CodePoint c = code_point_at(text, i);
      if (!c.valid) {
        out += "\\ufffd";
      } else if (c.cp == 0x2028 || c.cp == 0x2029) {
        hex_escape(out, c.cp);
      } else {
        out.append(text, i, c.size);
      }
      i += c.size;
      continue;
    }
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b == '\n') {
      out += "\\n";
    } else if (b < 0x20 || b == 0x7F || b == '<') {
      hex_escape(out, b);
    } else {
      out += static_cast<char>(b);
    }
    ++i;
  }
  return out + "\"";
}

SearchFile::SearchFile(const fs::path& path, const Chat& chat, Lang lang)
    : file_(path, PAGE_LINE_BREAK), chat_(chat), lang_(lang) {
  file_.write("talvexChat({m:[");
}

std::string SearchFile::row(const Message& m) {
  const std::string_view words = words_of(m, chat_.kind, lang_, said_);
  if (words.empty()) return "";
  std::string row = "[" + std::to_string(m.pk) + ",";
  // The wall-clock time in the export's zone, counted as if it were UTC: what the pages show,
  // so that the search page shows and filters the same dates without knowing the zone.
  const double shown = m.unix_time ? *m.unix_time + m.utc_offset.value_or(0) : 0;
  row += m.unix_time ? std::to_string(static_cast<std::int64_t>(std::floor(shown))) : "null";
  row += "," + std::to_string(sender_index(m)) + "," + js_string(words) + ",";
  return row;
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
  const std::string& sender = m.from_me ? std::string("") : m.sender;
  auto [it, added] = senders_.emplace(sender, sender_order_.size());
  if (added) sender_order_.push_back(&it->first);
  return it->second;
}

void SearchFile::write(std::string_view row, std::size_t part) {
  line_.clear();
  if (!first_) line_ += ",\n";
  first_ = false;
  line_.append(row).append(std::to_string(part)).append("]");
  file_.write(line_);
}

void SearchFile::finish(const PageSet& pages) {
  std::string tail = "],senders:[";
  for (std::size_t i = 0; i < sender_order_.size(); ++i)
    tail += (i ? "," : "") + (sender_order_[i] ? js_string(*sender_order_[i]) : "null");
  tail += "],pages:[";
  for (std::size_t i = 0; i < pages.parts.size(); ++i)
    tail += (i ? "," : "") + js_string(link_target(pages.parts[i].file));
  tail += "],chat:" + js_string(chat_.name) + ",folder:" +
          js_string("chats/" + link_target(chat_.folder) + "/") + "});\n";
  file_.write(tail);
  file_.commit();
}

}  // namespace talvex
