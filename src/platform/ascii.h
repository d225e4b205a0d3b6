#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace talvex {

// Letter case of the ASCII letters only, the way identifiers, file extensions and environment
// variable names compare; every other byte, UTF-8 included, stays as it is.
inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Eight bytes at a time, for the writers that pass long runs of ordinary text: the eight bytes
// of `text` from `at` (which must be at most text.size() - 8) as one word, and whether a byte
// of such a word is `c` or is below `limit` (at most 0x80).
inline std::uint64_t eight_bytes(std::string_view text, std::size_t at) {
  std::uint64_t word;
  std::memcpy(&word, text.data() + at, sizeof word);
  return word;
}
inline constexpr std::uint64_t EIGHT_ONES = 0x0101010101010101u;
inline bool has_byte(std::uint64_t word, unsigned char c) {
  const std::uint64_t x = word ^ (EIGHT_ONES * c);
  return ((x - EIGHT_ONES) & ~x & (EIGHT_ONES << 7)) != 0;
}
inline bool has_byte_below(std::uint64_t word, unsigned char limit) {
  return ((word - EIGHT_ONES * limit) & ~word & (EIGHT_ONES << 7)) != 0;
}
// The bytes of `word` that are `c`, each one's top bit set and nothing else: exact for every
// byte, where has_byte only tells whether there is one, so that the first is found by counting
// trailing zeros (the first byte in memory is the lowest on a little-endian machine).
inline std::uint64_t bytes_equal(std::uint64_t word, unsigned char c) {
  const std::uint64_t x = word ^ (EIGHT_ONES * c);
  const std::uint64_t low = EIGHT_ONES * 0x7F;
  return ~(((x & low) + low) | x | low);
}
// The bytes of `word` below 0x20 (control characters), marked as bytes_equal marks them.
inline std::uint64_t bytes_below_space(std::uint64_t word) {
  return bytes_equal(word & (EIGHT_ONES * 0xE0), 0);
}

}  // namespace talvex
