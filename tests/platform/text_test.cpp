#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/ascii.h"

#include <string>
#include <vector>

namespace talvex {
namespace {

using namespace std::string_literals;
const std::string FFFD = "\xEF\xBF\xBD";
// Every invalid character reads the same.
constexpr CodePoint BAD{U'\uFFFD', 1, false};

// One text, walked from its first byte to its end: the characters the decoder finds (code
// point, size, validity), what replacing the invalid ones gives, and its trimmed form.
struct TextCase {
  std::string text;
  std::vector<CodePoint> characters;
  std::string replaced;
  std::string trimmed;
};

const std::vector<TextCase> TEXT_CASES = {
    {"", {}, "", ""},
    {"a", {{U'a', 1, true}}, "a", "a"},
    {"\0"s, {{U'\0', 1, true}}, "\0"s, "\0"s},
    {"\xC3\xA9", {{U'\u00E9', 2, true}}, "\xC3\xA9", "\xC3\xA9"},
    {"\xE2\x82\xAC", {{U'\u20AC', 3, true}}, "\xE2\x82\xAC", "\xE2\x82\xAC"},
    {"\xF0\x9F\x98\x80", {{U'\U0001F600', 4, true}}, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"\xF4\x8F\xBF\xBF", {{U'\U0010FFFF', 4, true}}, "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    // A stray continuation byte, and bytes that never lead anything.
    {"\x80", {BAD}, FFFD, "\x80"},
    {"\xFF\xFE", {BAD, BAD}, FFFD + FFFD, "\xFF\xFE"},
    // Overlong forms of "/" and U+0000: the classic path and NUL smuggling.
    {"\xC0\xAF", {BAD, BAD}, FFFD + FFFD, "\xC0\xAF"},
    {"\xE0\x80\xAF", {BAD, BAD, BAD}, FFFD + FFFD + FFFD, "\xE0\x80\xAF"},
    // A surrogate (U+D800) and a code point past U+10FFFF.
    {"\xED\xA0\x80", {BAD, BAD, BAD}, FFFD + FFFD + FFFD, "\xED\xA0\x80"},
    {"\xF4\x90\x80\x80x",
     {BAD, BAD, BAD, BAD, {U'x', 1, true}},
     FFFD + FFFD + FFFD + FFFD + "x",
     "\xF4\x90\x80\x80x"},
    // A sequence cut short by the end of the text, and one broken by an ASCII byte.
    {"a\xE2\x82", {{U'a', 1, true}, BAD, BAD}, "a" + FFFD + FFFD, "a\xE2\x82"},
    {"\xE2\x61\xAC", {BAD, {U'a', 1, true}, BAD}, FFFD + "a" + FFFD, "\xE2\x61\xAC"},
    // Whitespace of every kind goes from both ends only; bad bytes are never whitespace.
    {"\xC2\xA0 x\ty\xE3\x80\x80",
     {{U'\u00A0', 2, true},
      {U' ', 1, true},
      {U'x', 1, true},
      {U'\t', 1, true},
      {U'y', 1, true},
      {U'\u3000', 3, true}},
     "\xC2\xA0 x\ty\xE3\x80\x80",
     "x\ty"},
    {"\x85 \xE2\x80\xA8",
     {BAD, {U' ', 1, true}, {U'\u2028', 3, true}},
     FFFD + " \xE2\x80\xA8",
     "\x85"},
    {" \n\x1C\x1F ",
     {{U' ', 1, true},
      {U'\n', 1, true},
      {U'\u001C', 1, true},
      {U'\u001F', 1, true},
      {U' ', 1, true}},
     " \n\x1C\x1F ",
     ""},
};

TEST(Utf8Text, DecodesReplacesAndTrimsEveryCase) {
  for (const TextCase& c : TEXT_CASES) {
    std::vector<CodePoint> found;
    for_each_character(c.text, [&](const CodePoint& cp, std::size_t at) {
      EXPECT_EQ(code_point_at(c.text, at).cp, cp.cp);
      found.push_back(cp);
      return true;
    });
    ASSERT_EQ(found.size(), c.characters.size()) << c.text;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].cp, c.characters[i].cp) << c.text << " character " << i;
      EXPECT_EQ(found[i].size, c.characters[i].size) << c.text << " character " << i;
      EXPECT_EQ(found[i].valid, c.characters[i].valid) << c.text << " character " << i;
    }
    EXPECT_EQ(replace_invalid_utf8(c.text), c.replaced) << c.text;
    EXPECT_EQ(is_valid_utf8(c.text), c.replaced == c.text) << c.text;
    EXPECT_TRUE(is_valid_utf8(c.replaced)) << c.text;
    EXPECT_EQ(trim_space(c.text), c.trimmed) << c.text;
  }
}

TEST(Utf8Text, DecodesEveryPairOfBytesInlineAsTheFullDecoderDoes) {
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    const std::string alone(1, static_cast<char>(lead));
    for (int next = -1; next <= 0xFF; ++next) {
      const std::string text = next < 0 ? alone : alone + static_cast<char>(next);
      const CodePoint inline_one = code_point_at(text, 0);
      const CodePoint full = decode_multibyte(text, 0);
      EXPECT_EQ(inline_one.cp, full.cp) << lead << " " << next;
      EXPECT_EQ(inline_one.size, full.size) << lead << " " << next;
      EXPECT_EQ(inline_one.valid, full.valid) << lead << " " << next;
    }
  }
}

// The start the decoder accepts, character by character: the plain rule valid_utf8_prefix
// keeps.
std::size_t valid_start_by_decoding(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const CodePoint c = code_point_at(text, at);
    if (!c.valid) break;
    at += c.size;
  }
  return at;
}

TEST(Utf8Text, FindsTheValidStartAsTheDecoderDoesForEverySequence) {
  // Every lead and second byte, with third and fourth bytes at the edges of the ranges that
  // matter (ASCII, the continuation bytes' bounds, the overlong and surrogate limits).
  const int edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (int second = 0; second <= 0xFF; ++second) {
      for (int third : edges) {
        for (int fourth : edges) {
          std::string text = "ab";
          for (int b : {lead, second, third, fourth}) text += static_cast<char>(b);
          ASSERT_EQ(valid_utf8_prefix(text), valid_start_by_decoding(text))
              << lead << " " << second << " " << third << " " << fourth;
          // Cut short at each of its bytes.
          for (std::size_t size = 3; size < text.size(); ++size)
            ASSERT_EQ(valid_utf8_prefix(text.substr(0, size)),
                      valid_start_by_decoding(text.substr(0, size)));
        }
      }
    }
  }
}

// ASCII is passed eight bytes at a time and a run of other characters one by one: a bad byte is
// found at every place of a block, after plain letters or after another alphabet.
TEST(Utf8Text, FindsTheFirstBadByteWhereverItFallsInALongText) {
  const std::string bad[] = {"\xFF", "\x80", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                             "\xC0\xAF"};
  const std::string good[] = {"", "\xC3\xA9", "\xE2\x9D\xA4", "\xF0\x9F\x98\x82"};
  const std::string fillers[] = {"abcdefghijklmnopqrstuvwxyz0123456789",
                                 "\xD9\x84\xD8\xA7 ok \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xF0\x9F\x98\x82x"};
  for (const std::string& filler : fillers) {
    for (std::size_t at = 0; at <= filler.size(); ++at) {
      if (at < filler.size() && (static_cast<unsigned char>(filler[at]) & 0xC0) == 0x80) continue;
      for (const std::string& mark : bad) {
        const std::string text = filler.substr(0, at) + mark + filler.substr(at);
        EXPECT_EQ(valid_utf8_prefix(text), at) << ::testing::PrintToString(text);
      }
      for (const std::string& mark : good) {
        const std::string text = filler.substr(0, at) + mark + filler.substr(at);
        EXPECT_EQ(valid_utf8_prefix(text), text.size()) << ::testing::PrintToString(text);
      }
    }
  }
}

// A word's bytes are marked one by one, whatever stands beside them: the bytes that borrow or
// carry in a subtraction (0x00, 0x80, 0xFF, the byte one below or above) included.
TEST(AsciiWords, MarkExactlyTheBytesLookedFor) {
  const unsigned char looked_for[] = {0x00, '"', '&', '\'', '<', '>', '\\', 0x7F, ',', '\n'};
  for (unsigned char c : looked_for) {
    const unsigned char beside[] = {0x00, 0x01, 0x1F, 0x20, 0x7F, 0x80, 0xFF,
                                    static_cast<unsigned char>(c - 1),
                                    static_cast<unsigned char>(c + 1),
                                    static_cast<unsigned char>(c ^ 0x80), c};
    for (int at = 0; at < 8; ++at) {
      for (int value = 0; value <= 0xFF; ++value) {
        for (unsigned char other : beside) {
          unsigned char bytes[8];
          for (int i = 0; i < 8; ++i) bytes[i] = i == at ? static_cast<unsigned char>(value) : other;
          const std::uint64_t word = eight_bytes(std::string_view(reinterpret_cast<char*>(bytes), 8), 0);
          const std::uint64_t equal = bytes_equal(word, c), below = bytes_below_space(word);
          for (int i = 0; i < 8; ++i) {
            const std::uint64_t bits = std::uint64_t{0xFF} << (8 * i);
            ASSERT_EQ((equal & bits) >> (8 * i), bytes[i] == c ? 0x80u : 0u)
                << int(c) << " " << value << " at " << at << " beside " << int(other);
            ASSERT_EQ((below & bits) >> (8 * i), bytes[i] < 0x20 ? 0x80u : 0u)
                << value << " at " << at << " beside " << int(other);
          }
        }
      }
    }
  }
}

TEST(Utf8Text, ReplacesTheCharactersTheCallerNamesToo) {
  auto is_tab_or_euro = [](char32_t c) { return c == U'\t' || c == U'\u20AC'; };
  const std::string text = "a\t\xE2\x82\xAC\xFF";
  EXPECT_EQ(replace_invalid_utf8(text, is_tab_or_euro), "a" + FFFD + FFFD + FFFD);
  EXPECT_EQ(replace_invalid_utf8(text), "a\t\xE2\x82\xAC" + FFFD);
}

TEST(Utf8Text, CutsOnlyAtCharacterBoundaries) {
  struct Case {
    std::string text;
    std::size_t max_bytes;
    std::string kept;
  };
  const Case cases[] = {
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 3, "abc"},
      {"abc", 99, "abc"},
      {"a\xC3\xA9", 2, "a"},
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"\xF0\x9F\x98\x80!", 1, ""},
      {"\xF0\x9F\x98\x80!", 3, ""},
      {"\xF0\x9F\x98\x80!", 4, "\xF0\x9F\x98\x80"},
      {"x\xE2\x82\xAC", 3, "x"},
      // Continuation bytes outside a well-formed sequence are characters of their own, so a cut
      // may fall between them, and a broken sequence never pulls the cut back.
      {"a\x80\x80\x80", 2, "a\x80"},
      {"\x80\x80\x80\x80\x80", 4, "\x80\x80\x80\x80"},
      {"ab\xE2\x82z", 3, "ab\xE2"},
      {"\xC0\xAF", 1, "\xC0"},
      {"\xED\xA0\x80", 2, "\xED\xA0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cut_at_character(c.text, c.max_bytes), c.kept) << c.text << " at " << c.max_bytes;
    EXPECT_EQ(character_boundary(c.text, c.max_bytes), c.kept.size()) << c.text;
  }
}

TEST(Utf8Text, TellsHowManyTrailingBytesStillWaitForTheRestOfTheirCharacter) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"abc", 0},
      {"a\xC3\xA9", 0},
      {"a\xC3", 1},
      {"a\xE2\x82", 2},
      {"a\xE2", 1},
      {"\xF0\x9F\x98", 3},
      {"\xF0\x9F\x98\x80", 0},
      // Nothing that cannot begin a character is held back: stray continuation bytes, bytes
      // that lead nothing, and a lead whose sequence already has all its bytes.
      {"a\x80", 0},
      {"\x80\x80\x80", 0},
      {"\xC0", 0},
      {"\xF5\x80", 0},
      {"\xFF", 0},
      {"\xC3\xA9\x80", 0},
  };
  for (const auto& [text, held] : cases) EXPECT_EQ(unfinished_sequence_size(text), held) << text;
}

TEST(Utf8Text, KnowsUnicodeWhitespace) {
  for (char32_t c :
       {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\u001C', U'\u001F', U'\u0085', U'\u00A0',
        U'\u1680', U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
    EXPECT_TRUE(is_unicode_space(c)) << static_cast<unsigned>(c);
  for (char32_t c : {U'\0', U'\u0008', U'\u000E', U'\u001B', U'!', U'\u007F', U'\u0084', U'\u0086',
                     U'\u00A1', U'\u180E', U'\u200B', U'\u2027', U'\u202A', U'\u2060', U'\u3001',
                     U'\uFEFF', U'\uFFFD', U'\U0010FFFF'})
    EXPECT_FALSE(is_unicode_space(c)) << static_cast<unsigned>(c);
}

TEST(FileUrlOf, EscapesEveryByteThatWouldChangeTheAddress) {
  struct Case {
    std::string path, url;
  } cases[] = {
      {"/tmp/out/index.html", "file:///tmp/out/index.html"},
      {"/tmp/a b/#1?x%/index.html", "file:///tmp/a%20b/%231%3Fx%25/index.html"},
      {"/tmp/\xd8\xb3/i.html", "file:///tmp/%D8%B3/i.html"},
      {"C:/Users/Sam/i.html", "file:///C:/Users/Sam/i.html"},
      {"/tmp/a:b/i.html", "file:///tmp/a%3Ab/i.html"},
      {"C:/a:b/i.html", "file:///C:/a%3Ab/i.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_url_of(c.path), c.url) << c.path;
  // SQLite's URIs take a colon anywhere in the path.
  EXPECT_EQ(percent_encoded_path("/tmp/a:b c?/x.db", true), "/tmp/a:b%20c%3F/x.db");
}

TEST(LastComponent, IsWhatFollowsTheLastSlash) {
  const std::pair<std::string, std::string> cases[] = {
      {"Media/a/b.jpg", "b.jpg"}, {"b.jpg", "b.jpg"}, {"Media/", ""}, {"/", ""}, {"", ""},
      {"a\\b.jpg", "a\\b.jpg"},   {"x/..", ".."},
  };
  for (const auto& [path, last] : cases) EXPECT_EQ(last_component(path), last) << path;
}

}  // namespace
}  // namespace talvex
