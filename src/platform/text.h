#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talvex {

// UTF-8 text as every part of the program walks it. A byte that does not begin a well-formed
// sequence (a stray continuation byte, an overlong form, a surrogate, a code point past U+10FFFF,
// a sequence cut short) is one invalid character of its own, so that a walk through bad data
// never skips a byte, never reads past the end and never fails. Pure functions, any thread.

// U+FFFD, written in place of an invalid character wherever the output must be valid UTF-8.
inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// One character of UTF-8 text: its code point and its length in bytes. An invalid character is
// U+FFFD of size 1 with `valid` false.
struct CodePoint {
  char32_t cp = 0;
  std::size_t size = 1;
  bool valid = false;
};

// The character that begins at byte `at`, which must be less than text.size(). Inline for the
// ASCII that most text is (the CSV and page writers walk every byte) and for the two-byte
// characters of the alphabets after it (Greek, Cyrillic, Hebrew, Arabic, ...); decode_multibyte
// is the rest of it, for a byte from 0x80 on.
CodePoint decode_multibyte(std::string_view text, std::size_t at);
inline CodePoint code_point_at(std::string_view text, std::size_t at) {
  const auto b = static_cast<unsigned char>(text[at]);
  if (b < 0x80) return {b, 1, true};
  // A lead from C2 on cannot be overlong, and two bytes never reach the surrogates.
  if (b >= 0xC2 && b <= 0xDF && at + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + 1]);
    if ((next & 0xC0) == 0x80)
      return {static_cast<char32_t>((b & 0x1F) << 6 | (next & 0x3F)), 2, true};
  }
  return decode_multibyte(text, at);
}

// Calls f(character, byte offset) for every character of `text` in order while f returns true.
template <typename F>
void for_each_character(std::string_view text, F f) {
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint c = code_point_at(text, at);
    if (!f(c, at)) return;
    at += c.size;
  }
}

// Whether every character of `text` is valid.
bool is_valid_utf8(std::string_view text);
// The length of the longest start of `text` whose every character is valid (text.size() when
// all are): code_point_at's verdict, reached without decoding and through ASCII eight bytes at a
// time, for the writers that check every text they write.
std::size_t valid_utf8_prefix(std::string_view text);
// `text` with every invalid character, and every valid one for which `also_replace` (when given)
// holds, written as U+FFFD; all else is kept byte for byte.
std::string replace_invalid_utf8(std::string_view text, bool (*also_replace)(char32_t) = nullptr);

// The last character boundary at or before byte `at` (at most text.size()): `at` itself, unless
// it falls inside a well-formed multi-byte sequence, whose start it then is.
std::size_t character_boundary(std::string_view text, std::size_t at);
// The longest start of `text` of at most `max_bytes` bytes that ends at a character boundary, so
// that a cut never leaves half a character (a view into `text`).
std::string_view cut_at_character(std::string_view text, std::size_t max_bytes);
// How many bytes at the end of `text` begin a multi-byte sequence that is not complete yet: a
// lead byte that asks for more bytes than follow it, all of them continuation bytes. A stream
// holds these back until the rest arrives. 0 when the text ends with a whole character.
std::size_t unfinished_sequence_size(std::string_view text);

// Is the code point whitespace as Unicode's bidirectional classes define it: the space
// separators and the classes WS, B and S (which include U+001C-U+001F and U+0085)?
bool is_unicode_space(char32_t c);
// `text` without leading and trailing Unicode whitespace (a view into `text`).
std::string_view trim_space(std::string_view text);

// A path written with "/" between its components as an address's path: every byte outside
// letters, digits and "-._~/" written as %XX, so that "#", "?" and "%" in names stay names. A
// colon is kept where it is a drive's ("C:/…") or, with `every_colon`, everywhere.
std::string percent_encoded_path(std::string_view slashed_path, bool every_colon = false);
// The "file:" address of an absolute path written with "/" between its components
// ("file:///home/a%20b.html"; "file:///C:/Users/a.html" for a Windows path).
std::string file_url_of(std::string_view slashed_path);

// What follows the last "/" of a path as the apps store it (all of it when it has none).
std::string_view last_component(std::string_view path);

}  // namespace talvex
