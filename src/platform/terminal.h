#pragma once

#include <optional>
#include <string>

namespace talvex {

// Is standard input a terminal that a person types into? Never throws.
bool input_is_terminal() noexcept;

// Is standard error a terminal, where a line can be rewritten in place? Never throws.
bool error_is_terminal() noexcept;

// Writes `prompt` to the terminal and reads one line from it with echo turned off, so that the
// typed secret is neither shown nor left in the scroll-back; echo is turned back on afterwards,
// also when an interrupt ends the program while it waits. The line break is not part of the
// answer. Absent when standard input is not a terminal or the input ended before a line.
// Call it from the main thread only.
std::optional<std::string> read_secret_line(const std::string& prompt);

}  // namespace talvex
