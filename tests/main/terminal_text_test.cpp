#include "main/terminal_text.h"

#include <gtest/gtest.h>

#include <sstream>

namespace talvex {
namespace {

using namespace std::string_literals;
const std::string FFFD = "\xEF\xBF\xBD";

TEST(TerminalText, ShowsControlCharactersAndBadBytesAsReplacementsAndKeepsTheRest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Alice", "Alice"},
      {"Zo\xC3\xAB \xD8\xA3\xD8\xAD\xD9\x85\xD8\xAF \xF0\x9F\x98\x80",
       "Zo\xC3\xAB \xD8\xA3\xD8\xAD\xD9\x85\xD8\xAF \xF0\x9F\x98\x80"},
      {"two\nlines\n", "two\nlines\n"},
      {"", ""},
      // Window title, screen clear, clipboard write, cursor moves.
      {"\x1B]0;owned\x07Mom", FFFD + "]0;owned" + FFFD + "Mom"},
      {"\x1B[2J\x1B[H", FFFD + "[2J" + FFFD + "[H"},
      {"\x1B]52;c;ZXZpbA==\x1B\\", FFFD + "]52;c;ZXZpbA==" + FFFD + "\\"},
      {"a\rb\tc\bd\0e"s, "a" + FFFD + "b" + FFFD + "c" + FFFD + "d" + FFFD + "e"},
      {"del\x7F", "del" + FFFD},
      // C1 controls: U+009B is CSI to a terminal that reads them, U+0085 a line break.
      {"\xC2\x9B" "2J", FFFD + "2J"},
      {"\xC2\x80\xC2\x9F\xC2\xA0", FFFD + FFFD + "\xC2\xA0"},
      // Bytes that are not UTF-8, the raw C1 byte 0x9B included.
      {"\x9B" "2J", FFFD + "2J"},
      {"a\xFF\xC3", "a" + FFFD + FFFD},
      {"\xE2\x82", FFFD + FFFD},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(terminal_text(text), shown) << text;
}

TEST(TerminalStream, FiltersEveryWriteAndJoinsASequenceSplitBetweenWrites) {
  std::ostringstream target;
  {
    TerminalStream out(target);
    out << "[1/2] \x1B]0;x\x07" << 'A' << '\x1B' << "\n";
    EXPECT_EQ(target.str(), "[1/2] " + FFFD + "]0;x" + FFFD + "A" + FFFD + "\n");
    // An emoji in three writes, a flush in between: nothing is shown until it is whole.
    out << "\xF0\x9F" << std::flush;
    out << '\x98';
    EXPECT_EQ(target.str().size(), 6 + 3 + 4 + 3 + 1 + 3 + 1u);
    out << "\x80" << std::endl;
    EXPECT_EQ(target.str().substr(21), "\xF0\x9F\x98\x80\n");
    // A sequence that never ends is shown when the stream goes.
    out << "end\xE2\x82";
  }
  EXPECT_EQ(target.str().substr(26), "end" + FFFD + FFFD);
}

}  // namespace
}  // namespace talvex
