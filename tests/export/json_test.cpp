// The JSON files of an export, read back with a real JSON parser.
#include "export/json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "export/export.h"
#include "opening/open_source.h"
#include "platform/files.h"
#include "reading/reader.h"
#include "support/ios_schema_builder.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using Json = nlohmann::json;
using testing::TempDir;

// Json::parse throws on malformed input, and nothing here catches it, so reading a file back
// already checks its syntax and its UTF-8 before a test looks at one value.
Json parse_file(const fs::path& path) { return Json::parse(testing::read_text(path)); }

// A message with every field set to something that shows where it went.
Message full_message() {
  // No real message would carry a notice, a call, a quote and a poll together. They are combined
  // so that one record reaches every branch of the writer, with values distinct enough that two
  // swapped fields show up in the comparison.
  Message m;
  m.pk = 42;
  // The local time, the offset and the Unix time have to agree: 14:07:09 less 3600 seconds is
  // 13:07:09 UTC, which is 1709644029. The extra half second stays in unix_time but does not
  // appear in time_utc.
  m.when = DateTime{2024, 3, 5, 14, 7, 9, 0};
  m.unix_time = 1709644029.5;
  m.utc_offset = 3600;
  m.from_me = true;
  m.sender = "You";
  m.sender_jid = "15555550100@s.whatsapp.net";
  m.mtype = 8;
  m.text = "hi @4915123";
  m.kind = MessageKind::poll;
  // This path and the export_file below differ only in the case of the first letter, which is
  // enough to tell media_local from media_file in the output.
  m.media_local = "Media/a.opus";
  m.export_file = "media/a.opus";
  m.media_title = "title";
  m.vcard_name = "Sam";
  m.vcard = "BEGIN:VCARD";
  m.lat = 52.5;
  m.lon = -0.25;
  m.url = "https://a.example";
  m.status = "read";
  m.starred = true;
  m.event = 59;
  m.key_id = "3EB0";
  m.media_size = 2048;
  m.media_duration = 7.5;
  m.media_mime = "audio/ogg";
  // The two empty strings come out as old_value and new_value, as empty strings and not null. The
  // writer also adds a words entry made from the notice, here "Ann added Bob".
  m.notice = Notice{NoticeKind::member_added, "Ann", "Bob", "", "", 12};
  Call call;
  call.video = true;
  call.group = true;
  call.outcome = CallOutcome::missed;
  call.duration = 61;
  call.result_code = 3;
  call.participants = {"Ann", "Cy"};
  m.call = call;
  m.quote = Quote{7, 1709640000, "Ann", "where?", MessageKind::image};
  m.reactions = {{"👍", "Ann", "4915@s.whatsapp.net", 1709644100}};
  // The second option has no voters, so the output must show an empty array there and not null.
  m.poll = Poll{{{"Park", 2, {"Ann", "You"}}, {"Beach", 0, {}}}, true};
  m.edited = true;
  m.edited_unix = 1709644100;
  m.view_once = true;
  m.mentions = {{"@4915123", "Ann"}};
  m.text_cut = true;
  return m;
}

TEST(JsonMessages, HoldEveryFieldOfTheRecord) {
  TempDir dir;
  Chat chat;
  chat.pk = 3;
  chat.name = "Team";
  chat.kind = ChatKind::group;
  chat.jid = "1203@g.us";
  chat.folder = "Team";
  chat.count = 9;
  JsonMessagesFile file(dir.path() / "messages.json", chat);
  file.add(full_message());
  // A default record follows the full one to show what is written when nothing is set.
  file.add(Message{});
  file.finish();
  const Json doc = parse_file(dir.path() / "messages.json");
  EXPECT_EQ(doc["format"], "talvex-export");
  EXPECT_EQ(doc["version"], 1);
  EXPECT_EQ(doc["count"], 2);
  // The extra parentheses keep the macro from splitting the braces at their commas. The rows value
  // is chat.count, 9 here, and is independent of the 2 records added, which the top-level count
  // gives. An unset last date is written as null.
  EXPECT_EQ(doc["chat"], (Json{{"pk", 3},
                               {"jid", "1203@g.us"},
                               {"name", "Team"},
                               {"kind", "group"},
                               {"archived", false},
                               {"rows", 9},
                               {"last_date", nullptr},
                               {"folder", "Team"}}));
  // An ASSERT stops the test here if the size is wrong, since the indexing below needs both
  // elements.
  ASSERT_EQ(doc["messages"].size(), 2u);
  const Json& m = doc["messages"][0];
  // The comparison covers the whole object, so a key added to or dropped from the writer fails the
  // test until this list matches. Numbers compare by value, so 61 and 61.0 are equal. vcard_cut is
  // false because full_message() leaves it unset.
  const Json expected = {
      {"pk", 42},
      {"time", "2024-03-05 14:07:09"},
      {"time_utc", "2024-03-05T13:07:09Z"},
      {"unix_time", 1709644029.5},
      {"utc_offset", 3600},
      {"from_me", true},
      {"sender", "You"},
      {"sender_jid", "15555550100@s.whatsapp.net"},
      {"type", "poll"},
      {"raw_type", 8},
      {"text", "hi @4915123"},
      {"text_cut", true},
      {"media_local", "Media/a.opus"},
      {"media_file", "media/a.opus"},
      {"media_title", "title"},
      {"media_size", 2048},
      {"media_duration", 7.5},
      {"media_mime", "audio/ogg"},
      {"vcard_name", "Sam"},
      {"vcard", "BEGIN:VCARD"},
      {"vcard_cut", false},
      {"latitude", 52.5},
      {"longitude", -0.25},
      {"url", "https://a.example"},
      {"status", "read"},
      {"starred", true},
      {"key_id", "3EB0"},
      {"event", 59},
      {"notice",
       {{"kind", "member_added"},
        {"actor", "Ann"},
        {"member", "Bob"},
        {"old_value", ""},
        {"new_value", ""},
        {"code", 12},
        {"words", "Ann added Bob"}}},
      {"call",
       {{"video", true},
        {"group", true},
        {"outcome", "missed"},
        {"duration", 61.0},
        {"result_code", 3},
        {"participants", {"Ann", "Cy"}}}},
      {"quote",
       {{"target_pk", 7},
        {"target_unix", 1709640000.0},
        {"sender", "Ann"},
        {"text", "where?"},
        {"kind", "image"}}},
      {"reactions",
       {{{"emoji", "👍"},
         {"who", "Ann"},
         {"who_jid", "4915@s.whatsapp.net"},
         {"unix_time", 1709644100.0},
         {"time_utc", "2024-03-05T13:08:20Z"}}}},
      {"poll",
       {{"multiple", true},
        {"options",
         {{{"name", "Park"}, {"votes", 2}, {"voters", {"Ann", "You"}}},
          {{"name", "Beach"}, {"votes", 0}, {"voters", Json::array()}}}}}},
      {"edited", true},
      {"edited_unix", 1709644100.0},
      {"edited_utc", "2024-03-05T13:08:20Z"},
      {"view_once", true},
      {"mentions", {{{"token", "@4915123"}, {"name", "Ann"}}}},
  };
  EXPECT_EQ(m, expected) << m.dump(1);
  const Json& empty = doc["messages"][1];
  // The keys must be present with an explicit null: operator[] on a const Json requires that the
  // key exists, so a writer that left them out would break this loop's precondition.
  for (const char* key : {"time", "time_utc", "unix_time", "notice", "call", "quote", "poll",
                          "media_local", "media_size", "latitude", "event", "edited_unix"}) {
    EXPECT_TRUE(empty[key].is_null()) << key;
  }
  // Lists differ from single values: with no entries they are empty arrays, so a consumer can loop
  // over them without a null check.
  EXPECT_EQ(empty["reactions"], Json::array());
  EXPECT_EQ(empty["mentions"], Json::array());
}

TEST(JsonMessages, EscapeAnyBytesIntoValidJson) {
  static constexpr char CONTROL_BYTES[] = "nul \0 tab \t cr \r lf \n bell \x07 del \x7F";
  // The length is passed explicitly because the text contains a NUL byte. Built from the pointer
  // alone, the string would end after "nul ". The 1 taken off is the terminator.
  const std::string CONTROLS(CONTROL_BYTES, sizeof CONTROL_BYTES - 1);
  TempDir dir;
  Chat chat;
  chat.name = "a\"b\\c\x01";
  // Each pair is the input and the text expected after parsing. Invalid UTF-8 becomes one U+FFFD
  // (EF BF BD) per bad byte, so the cut sequence E2 82 gives two. Valid text, control bytes
  // included, comes back unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"quote \" backslash \\ slash /", "quote \" backslash \\ slash /"},
      {CONTROLS, CONTROLS},
      {"bad \xFF\xFE end", "bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"line \xE2\x80\xA8 sep </script>", "line \xE2\x80\xA8 sep </script>"},
      {"émoji 👍🏽 عربي", "émoji 👍🏽 عربي"},
  };
  JsonMessagesFile file(dir.path() / "messages.json", chat);
  for (const auto& c : cases) {
    Message m;
    m.text = c.first;
    // The same bytes go through a nested object too, so escaping is checked beyond the top-level
    // text.
    m.reactions = {{c.first, c.first, "", std::nullopt}};
    file.add(m);
  }
  file.finish();
  const Json doc = parse_file(dir.path() / "messages.json");
  EXPECT_EQ(doc["chat"]["name"], "a\"b\\c\x01");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(doc["messages"][i]["text"].get<std::string>(), cases[i].second) << i;
    EXPECT_EQ(doc["messages"][i]["reactions"][0]["emoji"].get<std::string>(), cases[i].second) << i;
  }
}

// A chat's file is written as its messages come: before finish() the partial file already
// holds what was added, and the named file does not exist yet.
TEST(JsonMessages, AreWrittenMessageByMessage) {
  TempDir dir;
  Chat chat;
  JsonMessagesFile file(dir.path() / "messages.json", chat);
  Message m;
  m.text = std::string(1000, 'x');
  for (int i = 0; i < 3000; ++i) file.add(m);
  std::uintmax_t written = 0;
  // Sizes are summed over the whole directory, so the test does not depend on the partial file's
  // name.
  for (const auto& entry : fs::directory_iterator(dir.path())) written += entry.file_size();
  EXPECT_FALSE(fs::exists(dir.path() / "messages.json"));
  // The texts alone come to 3000 × 1000 = 3,000,000 bytes. The lower bound leaves room for output
  // still buffered in memory, but fails if the writer holds everything until finish().
  EXPECT_GT(written, 2'000'000u);
  file.finish();
  EXPECT_EQ(parse_file(dir.path() / "messages.json")["messages"].size(), 3000u);
}

TEST(JsonExport, ListsEveryChatWithItsCountAndFile) {
  TempDir work;
  testing::IosStoreBuilder store(work / "src" / "ChatStorage.sqlite");
  const std::int64_t sara = store.add_chat({{"ZCONTACTJID", "447700900001@s.whatsapp.net"},
                                            {"ZPARTNERNAME", "Sara"},
                                            {"ZSESSIONTYPE", std::int64_t{0}},
                                            {"ZLASTMESSAGEDATE", 7e8}});
  // Dates and sort keys both rise with i, so the exported order is m0, m1, m2 and the last text
  // can be checked by index.
  for (int i = 0; i < 3; ++i) {
    store.add_message({{"ZCHATSESSION", sara},
                       {"ZMESSAGEDATE", 7e8 + i},
                       {"ZSORT", i + 1},
                       {"ZTEXT", "m" + std::to_string(i)}});
  }
  store.finish();
  Source source;
  source.kind = SourceKind::db;
  source.path = work / "src" / "ChatStorage.sqlite";
  // The quotes in the label check that export.json escapes its own header values as well.
  source.label = "test \"store\"";
  WhatsAppData data = open_source(source, std::nullopt, work / "w", {});
  std::unique_ptr<ChatReader> reader = open_reader(data);
  std::vector<Chat> chats = reader->chats();
  ExportOptions opts;
  opts.out_dir = work / "out";
  // With the other formats off, the last two checks can prove that their files are not created.
  opts.html = opts.csv = false;
  opts.json = true;
  opts.timezone = "UTC";
  const fs::path root = export_chats(*reader, chats, opts, source.label);
  const Json all = parse_file(root / "export.json");
  EXPECT_EQ(all["format"], "talvex-export");
  EXPECT_EQ(all["version"], 1);
  EXPECT_EQ(all["source"], "test \"store\"");
  EXPECT_EQ(all["timezone"], "UTC");
  ASSERT_EQ(all["chats"].size(), 1u);
  const Json& chat = all["chats"][0];
  EXPECT_EQ(chat["name"], "Sara");
  EXPECT_EQ(chat["messages"], 3);
  // The path is taken from the index and resolved against the export root, so this also proves
  // that messages_file points to a real file.
  const Json own = parse_file(root / chat["messages_file"].get<std::string>());
  EXPECT_EQ(own["count"], 3);
  EXPECT_EQ(own["messages"][2]["text"], "m2");
  // 7e8 seconds after 2001-01-01.
  EXPECT_EQ(own["messages"][0]["time_utc"], "2023-03-08T20:26:40Z");
  EXPECT_FALSE(fs::exists(root / "index.html"));
  EXPECT_FALSE(fs::exists(root / "all_messages.csv"));
}

}  // namespace
}  // namespace talvex
