/*
 * Parses CSV text back into records and reports malformed input as test failures, not exceptions.
 * The whole text is first checked for UTF-8 and NUL bytes; one pass then gathers characters into a
 * field, fields into a record and records into the result. Only an unterminated quoted field ends
 * that pass early, so a caller can get records back even from input that failed the test.
 */
#include "support/csv_reader.h"

#include <gtest/gtest.h>

#include <string_view>

namespace talvex::testing {
namespace {

// The offset of the first byte that breaks UTF-8's well-formed byte sequences (the table of
// the Unicode standard, chapter 3), or npos when there is none.
std::size_t first_bad_utf8(std::string_view text) {
  struct Range {
    unsigned char low, high;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The range allowed for each byte after the lead; it stays empty for ASCII, which then
    // advances by one.
    std::vector<Range> tail;
    if (lead < 0x80) {
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      tail = {{0x80, 0xBF}};
    } else if (lead == 0xE0) {
      // The narrower ranges for the second byte shut out overlong forms (after E0 and F0),
      // surrogates (after ED) and values above U+10FFFF (after F4).
      tail = {{0xA0, 0xBF}, {0x80, 0xBF}};
    } else if (lead == 0xED) {
      tail = {{0x80, 0x9F}, {0x80, 0xBF}};
    } else if (lead >= 0xE1 && lead <= 0xEF) {
      tail = {{0x80, 0xBF}, {0x80, 0xBF}};
    } else if (lead == 0xF0) {
      tail = {{0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}};
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      tail = {{0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}};
    } else if (lead == 0xF4) {
      tail = {{0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}};
    } else {
      return i;
    }
    for (std::size_t k = 0; k < tail.size(); ++k) {
      // A sequence cut off by the end of the text is reported at its lead byte.
      if (i + 1 + k >= text.size()) return i;
      const auto b = static_cast<unsigned char>(text[i + 1 + k]);
      if (b < tail[k].low || b > tail[k].high) return i;
    }
    i += 1 + tail.size();
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  if (const std::size_t bad = first_bad_utf8(text); bad != std::string_view::npos)
    ADD_FAILURE() << "not UTF-8 at byte " << bad;
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos)
    ADD_FAILURE() << "a NUL byte at " << nul;
  std::size_t i = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  std::vector<std::string> record;
  std::string field;
  while (i < text.size()) {
    if (text[i] == '"') {
      for (++i;; ++i) {
        if (i >= text.size()) {
          ADD_FAILURE() << "unterminated quoted field";
          return records;
        }
        if (text[i] == '"') {
          // A doubled quote stands for one quote and the field goes on: "a""b" in the file reads
          // as a"b.
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        field += text[i];
      }
    }
    if (i < text.size() && text[i] == ',') {
      record.push_back(std::move(field));
      field.clear();
      // Near the end compare sees fewer than two characters and does not match, so a lone CR falls
      // through and is kept as field text.
      ++i;
    } else if (text.compare(i, 2, "\r\n") == 0) {
      record.push_back(std::move(field));
      field.clear();
      records.push_back(std::move(record));
      record.clear();
      i += 2;
    } else if (i < text.size()) {
      if (text[i] == '"') ADD_FAILURE() << "quote inside an unquoted field at " << i;
      field += text[i++];
    }
  }
  // What is left over is reported but not returned: "a,b" without a line end gives no record.
  if (!record.empty() || !field.empty()) ADD_FAILURE() << "last record not ended by CR LF";
  return records;
}

}  // namespace talvex::testing
