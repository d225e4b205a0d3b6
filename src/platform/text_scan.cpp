#include "platform/text_scan.h"

#include <cstdint>
#include <cstring>

#include "platform/text.h"

namespace talvex {
namespace {

// Sixteen bytes compared at once: the compilers we build with (GCC, Clang) turn these vectors
// into the machine's own (SSE2 on x86-64, NEON on ARM), where a comparison of a whole block is
// one instruction. A comparison gives each byte 0 or all ones.
using Block = unsigned char __attribute__((vector_size(16)));
using BlockMarks = signed char __attribute__((vector_size(16)));
constexpr std::size_t BLOCK = sizeof(Block);

bool any(BlockMarks marks) {
  std::uint64_t halves[2];
  std::memcpy(halves, &marks, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// The marks of the blocks seen so far, one set for each question TextScan answers.
struct Marks {
  BlockMarks high{}, line_feed{}, control{}, comma{}, quote{}, markup{}, backslash_or_lt{};

  void add(Block b) {
    const BlockMarks lt = b == '<';
    high |= b >= 0x80;
    line_feed |= b == '\n';
    control |= ((b < 0x20) & (b != '\n')) | (b == 0x7F);
    comma |= b == ',';
    quote |= b == '"';
    markup |= (b == '&') | lt | (b == '>') | (b == '\'');
    backslash_or_lt |= (b == '\\') | lt;
  }
};

}  // namespace

bool holds_line_separator(std::string_view text) {
  for (std::size_t at = text.find('\xE2'); at != std::string_view::npos;
       at = text.find('\xE2', at + 1)) {
    const std::string_view three = text.substr(at, 3);
    if (three == "\xE2\x80\xA8" || three == "\xE2\x80\xA9") return true;
  }
  return false;
}

TextScan scan_text(std::string_view text) {
  Marks marks;
  Block block;
  std::size_t i = 0;
  for (; i + BLOCK <= text.size(); i += BLOCK) {
    std::memcpy(&block, text.data() + i, BLOCK);
    marks.add(block);
  }
  if (i < text.size()) {
    // The last bytes padded with spaces, which no writer treats specially.
    std::memset(&block, ' ', BLOCK);
    std::memcpy(&block, text.data() + i, text.size() - i);
    marks.add(block);
  }
  TextScan scan;
  if (any(marks.high)) {
    scan.valid_utf8 = valid_utf8_prefix(text) == text.size();
    scan.line_separator = holds_line_separator(text);
  }
  scan.line_feed = any(marks.line_feed);
  scan.control = any(marks.control);
  scan.comma = any(marks.comma);
  scan.quote = any(marks.quote);
  scan.markup = any(marks.markup);
  scan.backslash_or_lt = any(marks.backslash_or_lt);
  return scan;
}

}  // namespace talvex
