#include "platform/text.h"

#include <algorithm>
#include <array>
#include <utility>

namespace talvex {
namespace {

constexpr CodePoint INVALID{U'\uFFFD', 1, false};

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the sequence a lead byte begins, its payload bits and the least code point that
// length may carry (anything below is an overlong form); length 0 for a byte that leads nothing.
struct Lead {
  std::size_t size = 0;
  char32_t bits = 0;
  char32_t least = 0;
};

Lead lead_of(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, char32_t(b & 0x1F), 0x80};
  if (b >= 0xE0 && b <= 0xEF) return {3, char32_t(b & 0x0F), 0x800};
  if (b >= 0xF0 && b <= 0xF4) return {4, char32_t(b & 0x07), 0x10000};
  return {};
}

// The code points of Unicode's space separators and bidirectional classes WS, B and S, as
// closed ranges. They have not changed since Unicode 6.3.
constexpr std::array<std::pair<char32_t, char32_t>, 10> SPACE_RANGES = {{
    {0x0009, 0x000D},
    {0x001C, 0x0020},
    {0x0085, 0x0085},
    {0x00A0, 0x00A0},
    {0x1680, 0x1680},
    {0x2000, 0x200A},
    {0x2028, 0x2029},
    {0x202F, 0x202F},
    {0x205F, 0x205F},
    {0x3000, 0x3000},
}};

}  // namespace

CodePoint decode_multibyte(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const Lead lead = lead_of(byte(at));
  if (lead.size == 0 || at + lead.size > text.size()) return INVALID;
  char32_t cp = lead.bits;
  for (std::size_t k = 1; k < lead.size; ++k) {
    if (!is_continuation(byte(at + k))) return INVALID;
    cp = (cp << 6) | (byte(at + k) & 0x3F);
  }
  if (cp < lead.least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return INVALID;
  return {cp, lead.size, true};
}

bool is_valid_utf8(std::string_view text) {
  bool valid = true;
  for_each_character(text, [&](const CodePoint& c, std::size_t) { return valid = c.valid; });
  return valid;
}

std::string replace_invalid_utf8(std::string_view text, bool (*also_replace)(char32_t)) {
  std::string out;
  out.reserve(text.size());
  for_each_character(text, [&](const CodePoint& c, std::size_t at) {
    if (!c.valid || (also_replace && also_replace(c.cp))) {
      out += REPLACEMENT_CHARACTER;
    } else {
      out.append(text, at, c.size);
    }
    return true;
  });
  return out;
}

std::size_t character_boundary(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  if (!is_continuation(static_cast<unsigned char>(text[at]))) return at;
  // Only a well-formed sequence makes its continuation bytes part of one character; a sequence
  // is at most four bytes, so its lead is at most three bytes back.
  for (std::size_t back = 1; back <= 3 && back <= at; ++back) {
    if (is_continuation(static_cast<unsigned char>(text[at - back]))) continue;
    const CodePoint c = code_point_at(text, at - back);
    return c.valid && c.size > back ? at - back : at;
  }
  return at;
}

std::string_view cut_at_character(std::string_view text, std::size_t max_bytes) {
  return text.substr(0, character_boundary(text, max_bytes));
}

std::size_t unfinished_sequence_size(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto b = static_cast<unsigned char>(text[text.size() - back]);
    if (is_continuation(b)) continue;
    return lead_of(b).size > back ? back : 0;
  }
  return 0;
}

bool is_unicode_space(char32_t c) {
  return std::any_of(SPACE_RANGES.begin(), SPACE_RANGES.end(),
                     [c](const auto& range) { return c >= range.first && c <= range.second; });
}

std::string_view trim_space(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for_each_character(text, [&](const CodePoint& c, std::size_t at) {
    if (!c.valid || !is_unicode_space(c.cp)) {
      begin = std::min(begin, at);
      end = at + c.size;
    }
    return true;
  });
  return begin >= end ? std::string_view() : text.substr(begin, end - begin);
}

std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace talvex
