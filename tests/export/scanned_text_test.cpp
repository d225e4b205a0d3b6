// The writers of a message's text given what one walk found of it (TextScan) write the same
// bytes as when they walk the text themselves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/csv.h"
#include "export/extras_html.h"
#include "export/html.h"
#include "export/search_data.h"
#include "platform/text_scan.h"

namespace talvex {
namespace {

using namespace std::string_literals;

// Texts with every byte that some writer treats specially, alone, at the ends and in the
// middle, and a long one whose special byte lies past the first blocks.
const std::vector<std::string>& hostile_texts() {
  static const std::vector<std::string> texts = {
      "", "plain", "two\nlines\n", "a, b", "say \"hi\"", "\"", ",", "cr\r\nlf", "\r", "\n",
      "a < b & c > d", "don't", "back\\slash", "nul\0byte"s, "\0"s, "tab\there", "bad \xC3 byte",
      "\xFF", "cut \xE2\x80", "line\u2028sep", "para\u2029sep", "=1+2", "-5", "+4930123", "@home",
      "\tlead", "see https://example.com/a?b=1&c=\"2\" now", "http://x.y/<z>", "hi @4915 and @49",
      "مرحبا, ❤️\n😂 \"لا\"", std::string(200, 'x') + "<" + std::string(20, 'y') + "\n",
      std::string(64, 'a') + "\xE2\x80\xA8"};
  return texts;
}

Message text_message(const std::string& text) {
  Message m;
  m.pk = 3;
  m.sender = "Ann";
  m.sender_jid = "1@s.whatsapp.net";
  m.text = text;
  m.key_id = "ABC";
  return m;
}

TEST(ScannedText, EveryWriterWritesTheSameWithTheScanAsWithout) {
  Chat chat;
  chat.name = "Group, \"G\"";
  chat.kind = ChatKind::group;
  chat.jid = "2@g.us";
  const std::vector<std::pair<std::string, std::string>> mention = {{"@4915", "Bob <B>"}};
  for (const std::string& text : hostile_texts()) {
    const TextScan scan = scan_text(text);
    std::string walked, given;
    append_csv_field(walked, text);
    append_csv_field(given, text, scan);
    EXPECT_EQ(given, walked) << text;
    walked.clear(), given.clear();
    append_js_string(walked, text);
    append_js_string(given, text, scan);
    EXPECT_EQ(given, walked) << text;
    for (const bool cut : {false, true}) {
      for (const auto& mentions : {decltype(mention){}, mention}) {
        Message m = text_message(text);
        m.text_cut = cut;
        m.mentions = mentions;
        const std::string body = render_body(m, Lang::en, chat.kind);
        MessageRecords records;
        std::string record, scanned_record;
        records.format(chat, m, record);
        m.text_scan = scan;
        EXPECT_EQ(render_body(m, Lang::en, chat.kind), body) << text;
        records.format(chat, m, scanned_record);
        EXPECT_EQ(scanned_record, record) << text;
      }
    }
  }
}

// The writers take the scan's word for it: told that a text needs nothing, they append it as it
// is, so the test above compares two different ways of writing it.
TEST(ScannedText, WritersTakeTheScanTheyAreGiven) {
  const std::string text = "a\"<b>&'c";
  TextScan told_plain;
  std::string out;
  append_csv_field(out, text, told_plain);
  EXPECT_EQ(out, text);
  out.clear();
  append_js_string(out, text, told_plain);
  EXPECT_EQ(out, "\"" + text + "\"");
  out.clear();
  append_text_with_mentions(out, text, {}, true);
  EXPECT_EQ(out, text);
  Message m = text_message(text);
  m.text_scan = told_plain;
  EXPECT_NE(render_body(m, Lang::en, ChatKind::chat).find(text), std::string::npos);
  m.text_scan.reset();
  EXPECT_EQ(render_body(m, Lang::en, ChatKind::chat).find(text), std::string::npos);
}

}  // namespace
}  // namespace talvex
