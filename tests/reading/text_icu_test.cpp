// The text rules of platform/text.h hold their own tables so that the platform module needs no
// ICU; the readers' names and the address book's keys must still come out as ICU sees them.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace talvex {
namespace {

using namespace std::string_literals;

bool icu_is_space(UChar32 c) {
  if (u_charType(c) == U_SPACE_SEPARATOR) return true;
  const UCharDirection d = u_charDirection(c);
  return d == U_WHITE_SPACE_NEUTRAL || d == U_BLOCK_SEPARATOR || d == U_SEGMENT_SEPARATOR;
}

TEST(TextAgainstIcu, WhitespaceIsIcusForEveryCodePoint) {
  int differing = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (is_unicode_space(static_cast<char32_t>(c)) == icu_is_space(c)) continue;
    ADD_FAILURE() << "U+" << std::hex << c;
    if (++differing == 10) break;
  }
}

// Every text of one to four bytes drawn from the values where UTF-8's rules change.
std::vector<std::string> boundary_texts() {
  const std::string bytes =
      "\x00\x41\x7F\x80\x8F\x90\x9F\xA0\xBF\xC0\xC1\xC2\xDF\xE0\xE1\xEC"
      "\xED\xEE\xEF\xF0\xF1\xF3\xF4\xF5\xFF"s;
  std::vector<std::string> texts = {""};
  for (std::size_t length = 1, begin = 0; length <= 4; ++length) {
    const std::size_t end = texts.size();
    for (std::size_t i = begin; i < end; ++i) {
      for (char b : bytes) texts.push_back(texts[i] + b);
    }
    begin = end;
  }
  return texts;
}

TEST(TextAgainstIcu, DecodesWellFormedSequencesAsIcuDoes) {
  for (const std::string& text : boundary_texts()) {
    if (text.empty()) continue;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t next = 0;
    UChar32 c = 0;
    U8_NEXT(s, next, length, c);
    const CodePoint ours = code_point_at(text, 0);
    ASSERT_EQ(ours.valid, c >= 0) << ::testing::PrintToString(text);
    if (c >= 0) {
      ASSERT_EQ(ours.cp, static_cast<char32_t>(c)) << ::testing::PrintToString(text);
      ASSERT_EQ(ours.size, static_cast<std::size_t>(next)) << ::testing::PrintToString(text);
    }
  }
}

}  // namespace
}  // namespace talvex
