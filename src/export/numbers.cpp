/*
 * Turns doubles and byte counts into text. shortest_double deals with the sign and the special
 * values itself, then has shortest_digits split the magnitude into digits and exponent, which
 * positional or exponential lays out again. size_text is separate and rounds to one decimal.
 */
#include "export/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace talvex {
namespace {

// The significant digits and decimal exponent of the shortest round-trip form:
// value = 0.d1d2d3... x 10^(exponent + 1), that is d1.d2d3... x 10^exponent.
struct Digits {
  std::string digits;
  int exponent = 0;
};

Digits shortest_digits(double magnitude) {
  char buffer[64];
  auto result =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::size_t e = text.find('e');
  Digits out;
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits += c;
  }
  // atoi takes the sign and the leading zero of the exponent: "5.2e-05" gives digits "52" and
  // exponent -5.
  out.exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  return out;
}

std::string positional(const Digits& d) {
  const int n = static_cast<int>(d.digits.size());
  const int point = d.exponent + 1;  // digits before the decimal point
  // Digits "52" with exponent -4 give point -3, hence three zeros: "0.00052".
  if (point <= 0) return "0." + std::string(static_cast<std::size_t>(-point), '0') + d.digits;
  // Digits "12" with exponent 3 give point 4, hence two zeros of padding: "1200.0".
  if (point >= n) return d.digits + std::string(static_cast<std::size_t>(point - n), '0') + ".0";
  return d.digits.substr(0, static_cast<std::size_t>(point)) + "." +
         d.digits.substr(static_cast<std::size_t>(point));
}

std::string exponential(const Digits& d) {
  std::string out = d.digits.substr(0, 1);
  if (d.digits.size() > 1) out += "." + d.digits.substr(1);
  int e = std::abs(d.exponent);
  out += d.exponent < 0 ? "e-" : "e+";
  if (e < 10) out += '0';
  return out + std::to_string(e);
}

}  // namespace

std::string shortest_double(double value) {
  if (std::isnan(value)) return "nan";
  // signbit, unlike a comparison with 0, also sees the sign of -0.0.
  std::string sign = std::signbit(value) ? "-" : "";
  if (std::isinf(value)) return sign + "inf";
  if (value == 0) return sign + "0.0";
  Digits d = shortest_digits(std::fabs(value));
  // The exponent is that of the first digit, so 0.0001 (-4) is still positional and 1e16 (16) is
  // not.
  return sign + (d.exponent < -4 || d.exponent >= 16 ? exponential(d) : positional(d));
}

std::string size_text(std::int64_t bytes) {
  if (bytes < 1000) return std::to_string(std::max<std::int64_t>(bytes, 0)) + " B";
  constexpr const char* UNITS[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  // 999.95 kB would print as "1000.0 kB".
  while (value >= 999.95 && unit + 1 < std::size(UNITS)) {
    // 999950 bytes are 999.95 kB, so they step up once and print as "1.0 MB". The last unit has no
    // successor: larger values just grow in TB.
    value /= 1000.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
  return text;
}

}  // namespace talvex
