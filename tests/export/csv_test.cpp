#include "export/csv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>

#include "platform/text.h"

#include "support/csv_reader.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::TempDir;

std::string field_text(std::string_view value) {
  std::string line;
  append_csv_field(line, value);
  return line;
}

TEST(CsvField, GuardsFormulasAndLeavesOrdinaryValuesAsTheyAre) {
  using namespace std::string_literals;
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Ordinary values, byte for byte as before.
      {"plain", "plain"},
      {"", ""},
      {"Zo\xC3\xAB \xF0\x9F\x98\x80", "Zo\xC3\xAB \xF0\x9F\x98\x80"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"2024-03-05 14:07:09", "2024-03-05 14:07:09"},
      {"a=b", "a=b"},
      {" =1+1", " =1+1"},
      // Formulas and what spreadsheets read as their start.
      {"=HYPERLINK(\"http://x\",\"Mom\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"Mom\"\")\""},
      {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
      {"+1+1", "'+1+1"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\t=1", "'\t=1"},
      {"\r=1", "\"'\r=1\""},
      {"=a,b", "\"'=a,b\""},
      {"-", "'-"},
      {"-inf", "'-inf"},
      {"+.", "'+."},
      {"-1e", "'-1e"},
      {"- 5", "'- 5"},
      // Plain numbers start with a sign but are no formula.
      {"-5", "-5"},
      {"+4930123456", "+4930123456"},
      {"-33.8688", "-33.8688"},
      {"-.5", "-.5"},
      {"-1.5e+16", "-1.5e+16"},
      {"-0.0", "-0.0"},
      // NUL goes, and the guard looks at what is left.
      {"a\0b"s, "ab"},
      {"\0=1"s, "'=1"},
      {"\0\0"s, ""},
      // Bytes that are not UTF-8 become U+FFFD, one each.
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},           // overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"\xFF,=", "\"\xEF\xBF\xBD,=\""},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(field_text(value), expected) << value;
}

// The field rule said plainly, one byte after another: what append_csv_field, which passes
// ordinary text eight bytes at a time, must agree with at every position of a value.
std::string field_by_the_rule(std::string_view value) {
  std::string cleaned = replace_invalid_utf8(value);
  std::erase(cleaned, '\0');
  static const std::regex PLAIN_NUMBER(R"([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)");
  const bool guard = !cleaned.empty() && std::string_view("=+-@\t\r").find(cleaned[0]) !=
                                             std::string_view::npos &&
                     !std::regex_match(cleaned, PLAIN_NUMBER);
  const std::string body = (guard ? "'" : "") + cleaned;
  if (body.find_first_of(",\"\r\n") == std::string::npos) return body;
  std::string quoted = "\"";
  for (char c : body) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

TEST(CsvField, AgreesWithTheRuleWhereverInALongValueTheCharacterThatMattersStands) {
  using namespace std::string_literals;
  // What each walk must notice, alone and beside the others.
  const std::vector<std::string> marks = {
      ",", "\"", "\r", "\n", "\r\n", "\0"s, "\xFF", "\xC3", "\xE2\x82", "\xED\xA0\x80",
      "\xC3\xA9", "\xE2\x9D\xA4", "\xF0\x9F\x98\x82", "\xD9\x84\xD8\xA7", "=", "-", "\t", " ",
      "\x7F", "\xC3,", "\"\xFF"};
  // Fillers in which the mark is set: plain letters, and another alphabet whose every word
  // holds bytes from 0x80 on.
  const std::vector<std::string> fillers = {
      "abcdefghijklmnopqrstuvwxyz", "\xD9\x84\xD8\xA7 nice \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 ok",
      "0123456789"};
  for (const std::string& filler : fillers) {
    for (const std::string& mark : marks) {
      for (std::size_t at = 0; at <= filler.size(); ++at) {
        const std::string value = filler.substr(0, at) + mark + filler.substr(at);
        EXPECT_EQ(field_text(value), field_by_the_rule(value)) << ::testing::PrintToString(value);
      }
    }
  }
  // The rule's own cases, against the hand-written expectations above: the reference is no
  // copy of the code it checks.
  EXPECT_EQ(field_by_the_rule("a\xFF,\"b"), "\"a\xEF\xBF\xBD,\"\"b\"");
  EXPECT_EQ(field_by_the_rule("-1.5e+16"), "-1.5e+16");
  EXPECT_EQ(field_by_the_rule("\0=1"s), "'=1");
}

// One MessageRecords writes the records of many chats, one after another or changed in place:
// each record begins with its own chat's fields all the same.
TEST(MessageRecords, BeginsEachRecordWithItsOwnChatsFields) {
  Chat one;
  one.name = "Ann, \"B\"";
  one.jid = "1@s.whatsapp.net";
  Chat two;
  two.name = "=Team";
  two.kind = ChatKind::group;
  two.jid = "2@g.us";
  Message m;
  m.pk = 5;
  m.text = "hi";
  MessageRecords records;
  std::string record;
  // The record against each of its values written by append_csv_field one by one.
  const auto same_as_its_values = [&](const Chat& chat) {
    records.format(chat, m, record);
    std::string by_values;
    CsvWriter::format_record(csv_row(chat, m), by_values);
    EXPECT_EQ(record, by_values);
  };
  const auto begins = [&](Chat& chat, std::string_view fields) {
    same_as_its_values(chat);
    EXPECT_EQ(record.substr(0, fields.size()), fields) << record;
  };
  begins(one, "\"Ann, \"\"B\"\"\",chat,1@s.whatsapp.net,,no,");
  begins(two, "'=Team,group,2@g.us,,no,");
  begins(one, "\"Ann, \"\"B\"\"\",chat,1@s.whatsapp.net,,no,");
  one.name = "Ann";
  begins(one, "Ann,chat,1@s.whatsapp.net,,no,");
  one.kind = ChatKind::broadcast;
  begins(one, "Ann,broadcast,1@s.whatsapp.net,,no,");
  one.jid = "";
  begins(one, "Ann,broadcast,,,no,");
  // Senders in turn, more of them than the records keep: each record names its own.
  const std::pair<std::string, std::string> senders[] = {
      {"You", ""}, {"Ann", "1@s"}, {"You", ""}, {"=Bob", "2@s"}, {"Ann", "1@s"},
      {"Ann", "3@s"}, {"Ann, \"x\"", ""}, {"You", ""}, {"", "4@s"}, {"Ann", "1@s"}};
  for (const auto& [sender, jid] : senders) {
    m.sender = sender;
    m.sender_jid = jid;
    same_as_its_values(two);
    EXPECT_EQ(testing::parse_csv(record)[0][5], sender == "=Bob" ? "'=Bob" : sender);
    EXPECT_EQ(testing::parse_csv(record)[0][6], jid);
  }
  // The values the program makes itself, at their edges.
  m.from_me = true;
  m.starred = true;
  m.when = DateTime{999, 1, 2, 3, 4, 5};
  m.unix_time = -30610224000.0;
  for (const std::int64_t pk : {std::int64_t{0}, std::int64_t{-7}, INT64_MIN, INT64_MAX}) {
    m.pk = pk;
    for (const int offset : {0, -16200, 20700}) {
      m.utc_offset = offset;
      same_as_its_values(one);
    }
  }
  m.when = DateTime{12345, 1, 2, 3, 4, 5};
  same_as_its_values(one);
}

// Hostile values in every column of a file: a strict UTF-8 reader accepts it, sees every record
// with all its fields, and no field starts a formula.
TEST(CsvWriter, WritesHostileValuesAsAFileAStrictReaderAcceptsRecordForRecord) {
  using namespace std::string_literals;
  const std::vector<std::string> hostile = {
      "=HYPERLINK(\"http://evil\",\"x\")", "=cmd|' /C calc'!A0", "+A1", "-1+1", "@A1",
      "\t=1",  "\r=1\r\n", "a\0b"s, "\xFF\xFE", "\"\0\"\r\n,"s, "\xE2\x82\r\n", "\n-x\n",
  };
  TempDir dir;
  std::vector<CsvRow> rows;
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    CsvRow row;
    for (std::size_t f = 0; f < row.size(); ++f) row[f] = hostile[(i + f) % hostile.size()];
    rows.push_back(row);
  }
  {
    CsvWriter w(dir / "x.csv");
    for (const CsvRow& row : rows) w.write(row);
    w.close();
  }
  const auto records = testing::parse_csv(testing::read_text(dir / "x.csv"));
  ASSERT_EQ(records.size(), rows.size() + 1);
  for (std::size_t r = 1; r < records.size(); ++r) {
    ASSERT_EQ(records[r].size(), CSV_FIELDS.size()) << r;
    for (const std::string& field : records[r]) {
      EXPECT_TRUE(field.empty() || std::string_view("=+-@\t\r").find(field[0]) == std::string::npos)
          << field;
    }
  }
  EXPECT_EQ(records[1][0], "'=HYPERLINK(\"http://evil\",\"x\")");
  EXPECT_EQ(records[1][7], "ab");
  EXPECT_EQ(records[1][8], "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(records[1][9], "\"\"\r\n,");
  EXPECT_EQ(records[1][11], "\n-x\n");
}

}  // namespace
TEST(CsvWriter, ReplacesAFileInTheWayAndFailsWhereNoneCanBeMade) {
  TempDir dir;
  testing::write_text(dir / "x.csv", "an older file, longer than the new one will be\r\n" +
                                         std::string(4096, 'x'));
  {
    CsvWriter w(dir / "x.csv");
    CsvRow row;
    row[0] = "new";
    w.write(row);
    w.close();
  }
  const auto records = testing::parse_csv(testing::read_text(dir / "x.csv"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0][0], "chat");
  EXPECT_EQ(records[1][0], "new");
  EXPECT_THROW(CsvWriter(dir / "no such folder" / "x.csv"), std::system_error);
}

}  // namespace talvex
