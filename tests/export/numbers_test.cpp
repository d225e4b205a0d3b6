/*
 * Checks the text that numbers are written as. Whole numbers are compared with what std::to_chars
 * gives, at every length and at both ends of the 64-bit range. Doubles are compared with a table
 * of exact texts, then read back with strtod to show that no value is lost.
 */
#include "export/numbers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace talvex {
namespace {

TEST(AppendDecimal, WritesWhatToCharsWrites) {
  std::vector<std::int64_t> values = {std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max(), 0};
  // Every length of number, and the values on either side of each power of ten.
  for (int digits = 0; digits <= 18; ++digits) {
    std::int64_t power = 1;
    for (int i = 0; i < digits; ++i) power *= 10;
    // The largest, 5 * 10^18 + 7, still fits in 64 bits, and so does its negative. The minimum has
    // no positive counterpart, so it is listed above and never negated.
    for (std::int64_t v : {power - 1, power, power + 1, power * 5 + 7}) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  for (std::int64_t v : values) {
    // The longest value takes 20 characters with its sign. to_chars writes no terminating zero, so
    // the length comes from `end`.
    char expected[24];
    char* end = std::to_chars(expected, expected + sizeof expected, v).ptr;
    // Starts with text in it to show that the number is appended and does not replace what is
    // there.
    std::string out = "x";
    append_decimal(out, v);
    EXPECT_EQ(out, "x" + std::string(expected, static_cast<std::size_t>(end - expected))) << v;
  }
}

TEST(ShortestDouble, WritesTheShortestTextThatReadsBack) {
  // The neighbours mark where the form changes: 0.0001 is plain but 0.00009999 has an exponent,
  // and 9999999999999998.0 is plain but 1e16 is not. Plain whole values keep a ".0".
  const std::pair<double, const char*> cases[] = {
      {52.52, "52.52"},
      {12.0, "12.0"},
      {100.0, "100.0"},
      {-0.1276, "-0.1276"},
      {52.520008, "52.520008"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {0.00009999, "9.999e-05"},
      {5e-05, "5e-05"},
      {1e-05, "1e-05"},
      {-1.5e-07, "-1.5e-07"},
      {5e-324, "5e-324"},
      {1234567890123456.0, "1234567890123456.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e100, "1e+100"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(shortest_double(value), text) << text;
}

TEST(ShortestDouble, RoundTripsEveryValueItWrites) {
  double value = 1.0 / 3.0;
  // The factor flips the sign each time and grows the value to about 1e171, still finite, so both
  // forms and both signs are read back.
  for (int i = 0; i < 200; ++i, value *= -7.3) {
    std::string text = shortest_double(value);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
}

}  // namespace
}  // namespace talvex
