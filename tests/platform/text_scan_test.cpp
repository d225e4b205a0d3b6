// The one walk over a message's text that tells its writers what they need of it.
#include "platform/text_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace talvex {
namespace {

// What scan_text must find, byte by byte, as each writer's own rule reads it.
TextScan expected_scan(std::string_view text) {
  TextScan scan;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Flags only ever turn on, so one matching byte anywhere decides. A line feed has its own flag
    // and is left out of the control bytes.
    scan.line_feed |= b == '\n';
    scan.control |= (b < 0x20 && b != '\n') || b == 0x7F;
    scan.comma |= b == ',';
    scan.quote |= b == '"';
    // The double quote is not counted as markup here, while "<" sets both this flag and the next.
    scan.markup |= b == '&' || b == '<' || b == '>' || b == '\'';
    scan.backslash_or_lt |= b == '\\' || b == '<';
  }
  scan.valid_utf8 = is_valid_utf8(text);
  // The whole three-byte sequence is searched for, so U+2027, which differs only in its last byte,
  // does not count.
  scan.line_separator = text.find("\u2028") != text.npos || text.find("\u2029") != text.npos;
  return scan;
}

// These checks do not stop at the first mismatch, so one failing text reports every flag that
// differs.
void expect_same(const TextScan& got, const TextScan& want, const std::string& what) {
  EXPECT_EQ(got.valid_utf8, want.valid_utf8) << what;
  EXPECT_EQ(got.line_separator, want.line_separator) << what;
  EXPECT_EQ(got.line_feed, want.line_feed) << what;
  EXPECT_EQ(got.control, want.control) << what;
  EXPECT_EQ(got.comma, want.comma) << what;
  EXPECT_EQ(got.quote, want.quote) << what;
  EXPECT_EQ(got.markup, want.markup) << what;
  EXPECT_EQ(got.backslash_or_lt, want.backslash_or_lt) << what;
}

// Every byte a writer treats specially (and some it must not), at every place in texts of up to
// three blocks: first, last, on either side of a block's edge, in the padded tail.
TEST(TextScan, FindsEachByteAWriterTreatsSpeciallyWhereverItStands) {
  // The NUL is built by length, because a plain "\0" literal would convert to an empty string.
  const std::string specials[] = {
      ",", "\"", "\r", "\n", "\t", std::string(1, '\0'), "\x7F", "\x1F", "<", ">", "&", "'",
      "\\", "\x80", "\xC3", "\xFF", "\xC3\xA9", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xA7",
      "\xF0\x9F\x98\x82", "\xED\xA0\x80", " ", "~", "@", "="};
  // The second filler is a two-byte character, so the special text may start one byte later than
  // asked: for a place of 3 it starts at 4. It also puts the specials among non-ASCII bytes.
  for (const std::string& filler : {std::string("a"), std::string("\xD8\xA7")}) {
    for (std::size_t size = 1; size <= 40; ++size) {
      for (std::size_t at = 0; at < size; ++at) {
        for (const std::string& special : specials) {
          std::string text;
          while (text.size() < at) text += filler;
          // A special of several bytes can carry the text past the asked size: size 40 at place 39
          // with a four-byte character gives 43 bytes with the one-byte filler.
          text += special;
          while (text.size() < size) text += filler;
          expect_same(scan_text(text), expected_scan(text),
                      "size " + std::to_string(size) + " at " + std::to_string(at) + " byte " +
                          std::to_string(static_cast<unsigned char>(special[0])));
        }
      }
    }
  }
}

// Compares the combined answers with a table. The line feed in "two\nlines" calls for CSV quotes
// but leaves the HTML and JS answers true, while the lone \xC3 in "bad \xC3 byte" turns off the
// CSV and JS answers and not the HTML one.
TEST(TextScan, TellsEachWriterWhetherItMayAppendTheTextWhole) {
  struct Case {
    std::string text;
    bool csv_clean, csv_quotes, html_plain, js_plain;
  };
  // The NUL row passes its length of 8, since a plain literal would end at the NUL and test only
  // "nul".
  const Case cases[] = {
      {"", true, false, true, true},
      {"plain words 123", true, false, true, true},
      {"مرحبا ❤️ you", true, false, true, true},
      {"two\nlines", true, true, true, true},
      {"a, b", true, true, true, true},
      {"say \"hi\"", true, true, false, false},
      {"don't", true, false, false, true},
      {"a < b & c", true, false, false, false},
      {"back\\slash", true, false, true, false},
      {"cr\r\nlf", false, true, true, false},
      {std::string("nul\0byte", 8), false, false, true, false},
      {"tab\there", false, false, true, false},
      {"bad \xC3 byte", false, false, true, false},
      {"line\u2028separator", true, false, true, false},
      {"paragraph\u2029separator", true, false, true, false},
  };
  for (const Case& c : cases) {
    const TextScan scan = scan_text(c.text);
    EXPECT_EQ(scan.csv_clean(), c.csv_clean) << c.text;
    // Whether quotes are needed is compared only for clean text, so the csv_quotes column has no
    // effect in the rows where csv_clean is false.
    if (scan.csv_clean()) {
      EXPECT_EQ(scan.csv_quotes(), c.csv_quotes) << c.text;
    }
    EXPECT_EQ(scan.html_plain(), c.html_plain) << c.text;
    EXPECT_EQ(scan.js_plain_but_line_feeds(), c.js_plain) << c.text;
  }
}

}  // namespace
}  // namespace talvex
