#include "platform/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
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

namespace {

// The size of the well-formed sequence that the byte `b0` from 0x80 on begins at `p`, with
// `left` bytes there; 0 when it begins none. The second byte's range excludes the overlong
// forms, the surrogates and what lies past U+10FFFF, as decode_multibyte's checks do.
std::size_t sequence_size(const unsigned char* p, std::size_t left) {
  const unsigned b0 = p[0];
  const auto in = [](unsigned b, unsigned low, unsigned high) { return b >= low && b <= high; };
  if (in(b0, 0xC2, 0xDF)) return left >= 2 && is_continuation(p[1]) ? 2 : 0;
  if (in(b0, 0xE0, 0xEF)) {
    if (left < 3 || !is_continuation(p[2])) return 0;
    const unsigned low = b0 == 0xE0 ? 0xA0 : 0x80, high = b0 == 0xED ? 0x9F : 0xBF;
    return in(p[1], low, high) ? 3 : 0;
  }
  if (in(b0, 0xF0, 0xF4)) {
    if (left < 4 || !is_continuation(p[2]) || !is_continuation(p[3])) return 0;
    const unsigned low = b0 == 0xF0 ? 0x90 : 0x80, high = b0 == 0xF4 ? 0x8F : 0xBF;
    return in(p[1], low, high) ? 4 : 0;
  }
  return 0;
}

}  // namespace

static_assert(std::endian::native == std::endian::little, "valid_utf8_prefix reads words as little-endian");

std::size_t valid_utf8_prefix(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  constexpr std::uint64_t HIGH = 0x8080808080808080u;
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      // Straight to the first byte from 0x80 on, if the eight hold one (the first in memory is
      // the lowest on the little-endian machines this runs on).
      const std::uint64_t high = word & HIGH;
      if (high == 0) {
        i += 8;
        continue;
      }
      i += static_cast<std::size_t>(std::countr_zero(high)) / 8;
    } else if (p[i] < 0x80) {
      ++i;
      continue;
    }
    // A word in another alphabet is a run of such characters: walked without going back to
    // the words until ASCII comes again.
    do {
      const std::size_t size = sequence_size(p + i, n - i);
      if (size == 0) return i;
      i += size;
    } while (i < n && p[i] >= 0x80);
  }
  return n;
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

std::string percent_encoded_path(std::string_view slashed_path, bool every_colon) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(slashed_path.size());
  for (std::size_t i = 0; i < slashed_path.size(); ++i) {
    const auto c = static_cast<unsigned char>(slashed_path[i]);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == '/' ||
                      (c == ':' && (every_colon || i == 1));
    if (kept) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += HEX[c >> 4];
      encoded += HEX[c & 15];
    }
  }
  return encoded;
}

std::string file_url_of(std::string_view slashed_path) {
  // "C:/Users/…" on Windows: the drive goes after a slash of its own, its colon kept.
  return (slashed_path.starts_with('/') ? "file://" : "file:///") +
         percent_encoded_path(slashed_path);
}

std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace talvex
