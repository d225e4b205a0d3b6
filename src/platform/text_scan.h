#pragma once

#include <string_view>

namespace talvex {

// What the writers of a text (the CSV records, the pages' markup, the search data's string
// literals) need to know of it before they can append it whole, found in one walk: a message's
// text is written three times, and most texts need no escape in any of them. Each writer asks
// for the bytes it treats specially; a writer that finds one of its bytes walks the text itself
// as it always does. Pure, any thread.
struct TextScan {
  bool valid_utf8 = true;       // every character well-formed (see text.h)
  bool line_separator = false;  // holds U+2028 or U+2029
  bool line_feed = false;       // LF, which many texts hold
  bool control = false;         // another byte below 0x20 (NUL, tab and CR among them) or 0x7F
  bool comma = false;           // ','
  bool quote = false;           // '"'
  bool markup = false;          // '&', '<', '>' or '\''
  bool backslash_or_lt = false;  // '\\' or '<'

  // Whether a CSV field needs no cleaning: valid UTF-8 without a control byte (a NUL among
  // them; a field with one is walked again), and then whether it needs quotes.
  bool csv_clean() const { return valid_utf8 && !control; }
  bool csv_quotes() const { return comma || quote || line_feed; }
  // Whether the pages' escaping leaves it as it is.
  bool html_plain() const { return !quote && !markup; }
  // Whether a string literal holds it as it is between its quotes once each LF is written as
  // the escape "\\n".
  bool js_plain_but_line_feeds() const {
    return valid_utf8 && !line_separator && !control && !quote && !backslash_or_lt;
  }
};

TextScan scan_text(std::string_view text);

// Whether `text` holds U+2028 or U+2029, which end a line inside a string literal.
bool holds_line_separator(std::string_view text);

}  // namespace talvex
