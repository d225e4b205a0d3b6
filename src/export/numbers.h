#pragma once

#include <cstdint>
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

}  // namespace talvex
