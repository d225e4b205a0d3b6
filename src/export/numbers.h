#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace talvex {

// The shortest decimal text that reads back to exactly `value`, in the form Python's repr gives
// a float: positional with at least one digit after the point ("52.52", "12.0", "-0.0") for
// magnitudes from 1e-4 up to but excluding 1e16, otherwise exponent form with a sign and at
// least two exponent digits ("5e-05", "1.5e+16"); "inf", "-inf" and "nan" for the non-finite.
// Independent of the C locale; safe from any thread.
std::string shortest_double(double value);

// "0 B", "999 B", "1.5 kB", "3.2 MB", "1.0 GB" (powers of 1000, one decimal); negative sizes
// as "0 B".
std::string size_text(std::int64_t bytes);

// "00", "01", ..., "99" one after another: the two digits of n are at 2 * n.
inline constexpr char DIGIT_PAIRS[] =
    "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546"
    "47484950515253545556575859606162636465666768697071727374757677787980818283848586878889909192"
    "93949596979899";

// Writes the two digits of `value` (0 to 99) at `to`.
inline void put_two_digits(char* to, int value) { std::memcpy(to, DIGIT_PAIRS + 2 * value, 2); }

// `value` in decimal, with a "-" when negative, written so that it ends just before `end`, with
// room for DECIMAL_MAX characters before it; returns where it begins. The text std::to_chars
// gives, written two digits at a time: every message's pk, times and indexes pass through here.
inline constexpr std::size_t DECIMAL_MAX = 20;  // the 19 digits of the most negative value, a sign
inline char* decimal_before(char* end, std::int64_t value) {
  char* p = end;
  std::uint64_t left = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                 : static_cast<std::uint64_t>(value);
  while (left >= 100) {
    p -= 2;
    put_two_digits(p, static_cast<int>(left % 100));
    left /= 100;
  }
  if (left >= 10) {
    p -= 2;
    put_two_digits(p, static_cast<int>(left));
  } else {
    *--p = static_cast<char>('0' + left);
  }
  if (value < 0) *--p = '-';
  return p;
}

// decimal_before's text of `value` appended to `out`.
inline void append_decimal(std::string& out, std::int64_t value) {
  char text[DECIMAL_MAX];
  char* const end = text + sizeof text;
  const char* begin = decimal_before(end, value);
  out.append(begin, static_cast<std::size_t>(end - begin));
}

}  // namespace talvex
