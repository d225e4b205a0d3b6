// The pages of a chat as an export writes them: split into parts of whole days, linked to each
// other and to a calendar of months, and times shown in a chosen zone with their UTC values.
#include <gtest/gtest.h>

#include <regex>

#include "export/csv.h"
#include "export/export.h"
#include "export/search_data.h"
#include "export/zone.h"
#include "opening/open_source.h"
#include "platform/files.h"
#include "reading/ios_reader.h"
#include "support/csv_reader.h"
#include "support/ios_schema_builder.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::TempDir;

constexpr double APPLE_EPOCH = 978307200;  // 2001-01-01 in Unix time

// One chat whose messages are given as Unix times, exported with the options given.
class PagesTest : public ::testing::Test {
 protected:
  void message_at(double unix_time, const std::string& text) {
    store_.add_message({{"ZCHATSESSION", chat_},
                        {"ZMESSAGEDATE", unix_time - APPLE_EPOCH},
                        {"ZSORT", ++sort_},
                        {"ZTEXT", text}});
  }

  fs::path run(ExportOptions opts) {
    if (!finished_) store_.finish();
    finished_ = true;
    Source source;
    source.kind = SourceKind::db;
    source.path = work_ / "src" / "ChatStorage.sqlite";
    source.label = "test";
    reader_.reset();
    data_.emplace(open_source(source, std::nullopt, work_ / ("w" + std::to_string(++runs_)), {}));
    reader_ = open_reader(*data_);
    chats_ = reader_->chats();
    opts.out_dir = work_ / "out";
    return export_chats(*reader_, chats_, opts, "test");
  }

  TempDir work_;
  testing::IosStoreBuilder store_{work_ / "src" / "ChatStorage.sqlite"};
  std::int64_t chat_ = store_.add_chat({{"ZCONTACTJID", "447700900001@s.whatsapp.net"},
                                        {"ZPARTNERNAME", "Sara"},
                                        {"ZSESSIONTYPE", std::int64_t{0}},
                                        {"ZLASTMESSAGEDATE", 7e8}});
  std::int64_t sort_ = 0;
  int runs_ = 0;
  bool finished_ = false;
  std::optional<WhatsAppData> data_;
  std::unique_ptr<ChatReader> reader_;  // reads data_
  std::vector<Chat> chats_;
};

std::vector<std::string> all_matches(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

// The texts of the messages of one page, in page order.
std::vector<std::string> texts(const std::string& page) {
  return all_matches(page, "<div class=\"txt\" dir=\"auto\">([^<]*)</div>");
}

TEST_F(PagesTest, SplitsAChatIntoPartsOfWholeDaysLinkedInOrderWithACalendar) {
  // Days of 3, 2, 4 and 7 messages with at most 5 on a page: [3+2] [4] [5 of the 7] [2 of the 7]
  // (a day longer than a page goes on over the next), across January and March 2024.
  const double jan_10 = 1704880800, jan_11 = jan_10 + 86400, mar_1 = 1709287200,
               mar_2 = mar_1 + 86400;
  std::vector<std::string> sent;
  auto day = [&](double start, int n, const std::string& name) {
    for (int i = 0; i < n; ++i) {
      sent.push_back(name + std::to_string(i));
      message_at(start + i * 60, sent.back());
    }
  };
  day(jan_10, 3, "a");
  day(jan_11, 2, "b");
  day(mar_1, 4, "c");
  day(mar_2, 7, "d");
  ExportOptions opts;
  opts.timezone = "UTC";
  opts.page_messages = 5;
  const fs::path dir = run(opts) / "chats" / "Sara";

  const std::vector<std::string> files = {"page-1.html", "page-2.html", "page-3.html",
                                          "index.html"};
  const std::vector<std::size_t> sizes = {5, 4, 5, 2};
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string page = testing::read_text(dir / files[i]);
    const std::vector<std::string> on_page = texts(page);
    EXPECT_EQ(on_page.size(), sizes[i]) << files[i];
    seen.insert(seen.end(), on_page.begin(), on_page.end());
    const std::string prev = i > 0 ? "<a rel=\"prev\" href=\"" + files[i - 1] + "\">"
                                   : "<span class=\"off\">← Older</span>";
    const std::string next = i + 1 < files.size() ? "<a rel=\"next\" href=\"" + files[i + 1] + "\">"
                                                  : "<span class=\"off\">Newer →</span>";
    EXPECT_NE(page.find(prev), std::string::npos) << files[i];
    EXPECT_NE(page.find(next), std::string::npos) << files[i];
    EXPECT_NE(page.find("Page " + std::to_string(i + 1) + " of 4"), std::string::npos);
    // The calendar: January on the first part, March from the second; February has nothing.
    const std::string jan = i == 0 ? "#d2024-01-10" : "page-1.html#d2024-01-10";
    const std::string mar = i == 1 ? "#d2024-03-01" : "page-2.html#d2024-03-01";
    EXPECT_NE(page.find("<a href=\"" + jan + "\">Jan</a>"), std::string::npos) << files[i];
    EXPECT_NE(page.find("<a href=\"" + mar + "\">Mar</a>"), std::string::npos) << files[i];
    EXPECT_NE(page.find("<td class=\"off\">Feb</td>"), std::string::npos) << files[i];
    EXPECT_NE(page.find("16 messages"), std::string::npos) << files[i];
    // Printed, every part's sheets name the whole chat's days, since the parts are joined into
    // one PDF, and their numbers say which part they count.
    EXPECT_NE(page.find("@top-center{content:\"Sara · Wednesday, 10 January 2024 – Saturday, 02 "
                        "March 2024 · UTC\""),
              std::string::npos)
        << files[i];
    EXPECT_NE(page.find("@bottom-center{content:\"Page " + std::to_string(i + 1) +
                        " of 4 · \"counter(page) \" / \" counter(pages)"),
              std::string::npos)
        << files[i];
  }
  EXPECT_EQ(seen, sent);
  // The continued day starts its part with its day line again.
  EXPECT_NE(testing::read_text(dir / "index.html").find("Saturday, 02 March 2024"),
            std::string::npos);
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename().string().find("partial"), std::string::npos)
        << entry.path();
  }
}

TEST_F(PagesTest, KeepsEveryMessageInOrderWhenPartsOutgrowWhatWaitsInMemory) {
  // Messages of 300 kB: a day of four is more than a part keeps in memory, so parts are
  // written partly ahead to their files and partly at the end. [4+1] [4+1] with 5 on a page.
  const double jan_10 = 1704880800;
  std::vector<std::string> sent;
  for (int day = 0; day < 4; ++day) {
    for (int i = 0; i < (day % 2 == 0 ? 4 : 1); ++i) {
      sent.push_back(std::string(1, static_cast<char>('a' + day)) + std::to_string(i) +
                     std::string(300000, static_cast<char>('k' + i)));
      message_at(jan_10 + day * 86400 + i * 60, sent.back());
    }
  }
  ExportOptions opts;
  opts.timezone = "UTC";
  opts.page_messages = 5;
  const fs::path dir = run(opts) / "chats" / "Sara";
  std::vector<std::string> seen;
  for (const char* file : {"page-1.html", "index.html"}) {
    const std::string page = testing::read_text(dir / file);
    const std::string open = "<div class=\"txt\" dir=\"auto\">";
    std::size_t on_page = 0;
    for (std::size_t at = page.find(open); at != std::string::npos; at = page.find(open, at)) {
      at += open.size();
      const std::size_t end = page.find("</div>", at);
      ASSERT_NE(end, std::string::npos);
      seen.push_back(page.substr(at, end - at));
      ++on_page;
    }
    EXPECT_EQ(on_page, 5u) << file;
    EXPECT_NE(page.rfind("</html>"), std::string::npos) << file;
  }
  EXPECT_EQ(seen, sent);
  EXPECT_FALSE(fs::exists(dir / "page-2.html"));
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename().string().find("partial"), std::string::npos)
        << entry.path();
  }
}

TEST_F(PagesTest, KeepsASmallChatOnOnePageWithoutLinks) {
  message_at(1704880800, "only");
  ExportOptions opts;
  opts.timezone = "UTC";
  const fs::path dir = run(opts) / "chats" / "Sara";
  const std::string page = testing::read_text(dir / "index.html");
  EXPECT_EQ(texts(page), std::vector<std::string>{"only"});
  EXPECT_EQ(page.find("class=\"parts\""), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "page-1.html"));
}

TEST_F(PagesTest, ShowsTheSameInstantInEachZoneWithItsUtcValueOnPagesAndInCsv) {
  message_at(1710494100, "ping");  // 2024-03-15 09:15:00 UTC
  struct Case {
    const char* zone;
    const char* shown;
    const char* offset;
  };
  const Case cases[] = {{"UTC", "09:15", "+00:00"},
                        {"America/New_York", "05:15", "-04:00"},
                        {"Asia/Dubai", "13:15", "+04:00"},
                        {"Asia/Kathmandu", "15:00", "+05:45"}};
  for (const Case& c : cases) {
    ExportOptions opts;
    opts.timezone = c.zone;
    const fs::path root = run(opts);
    const std::string page = testing::read_text(root / "chats/Sara/index.html");
    EXPECT_NE(page.find(std::string("Times are shown in <bdi>") + c.zone + "</bdi>, <bdi>UTC" +
                        c.offset + "</bdi>."),
              std::string::npos)
        << c.zone;
    EXPECT_NE(page.find(std::string("<time datetime=\"2024-03-15T09:15:00Z\">") + c.shown +
                        "</time>"),
              std::string::npos)
        << c.zone;
    const auto rows = testing::parse_csv(testing::read_text(root / "chats/Sara/messages.csv"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][3], std::string("2024-03-15 ") + c.shown + ":00") << c.zone;
    EXPECT_EQ(rows[1][17], "2024-03-15T09:15:00Z") << c.zone;
    EXPECT_EQ(rows[1][18], std::string("UTC") + c.offset) << c.zone;
    fs::remove_all(root);
  }
}

TEST_F(PagesTest, RefusesAnUnknownZoneBeforeWritingAnything) {
  message_at(1710494100, "ping");
  ExportOptions opts;
  opts.timezone = "Mars/Olympus";
  EXPECT_THROW(
      {
        try {
          run(opts);
        } catch (const UserError& e) {
          EXPECT_NE(std::string(e.what()).find("Mars/Olympus"), std::string::npos);
          throw;
        }
      },
      UserError);
  EXPECT_FALSE(fs::exists(work_ / "out") && !fs::is_empty(work_ / "out"));
}

TEST(TimeZone, FollowsSummerTimeAndWritesOffsets) {
  const TimeZone london = TimeZone::named("Europe/London");
  EXPECT_EQ(london.offset_at(1704880800), 0);     // January
  EXPECT_EQ(london.offset_at(1720602900), 3600);  // July
  int offset = 0;
  EXPECT_EQ(london.local_at(1720602900, offset), (DateTime{2024, 7, 10, 10, 15, 0, 0}));
  EXPECT_EQ(offset, 3600);
  const std::pair<int, const char*> texts[] = {
      {0, "+00:00"}, {3600, "+01:00"}, {-16200, "-04:30"}, {20700, "+05:45"}, {-43200, "-12:00"}};
  for (const auto& [seconds, text] : texts) EXPECT_EQ(offset_text(seconds), text) << seconds;
  EXPECT_EQ(utc_iso(0), "1970-01-01T00:00:00Z");
  EXPECT_THROW(TimeZone::named(""), UserError);
}

TEST(JsString, EscapesWhatCouldEndTheScriptOrBreakTheString) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a \"q\" \\ b", "\"a \\\"q\\\" \\\\ b\""},
      {"</script><!--", "\"\\u003c/script>\\u003c!--\""},
      {"line\nnext\ttab", "\"line\\nnext\\u0009tab\""},
      {"\xE2\x80\xA8sep", "\"\\u2028sep\""},
      {"bad \xFF byte", "\"bad \\ufffd byte\""},
      {"مرحبا", "\"مرحبا\""},
  };
  for (const auto& [text, js] : cases) EXPECT_EQ(js_string(text), js) << text;
}

// Long texts are passed in blocks of bytes: each character that needs care is found wherever
// it falls among plain ASCII (including the bytes one bit away from it).
TEST(JsString, EscapesEachCharacterAtEveryPlaceInALongText) {
  const std::pair<std::string, std::string> specials[] = {
      {"\"", "\\\""},         {"\\", "\\\\"},          {"<", "\\u003c"},
      {"\n", "\\n"},           {"\t", "\\u0009"},         {"\x7F", "\\u007f"},
      {"\x01", "\\u0001"},     {"\xFF", "\\ufffd"},        {"\xE2\x80\xA8", "\\u2028"},
      {"\xC3\xAB", "\xC3\xAB"}, {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xE2\x80\xA9", "\\u2029"}, {"\xE2\x80", "\\ufffd\\ufffd"},
      {"\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"}, {"\xE2\x80\xA8\n", "\\u2028\\n"}};
  // Plain ASCII, and another alphabet whose every block of bytes holds some from 0x80 on.
  const std::vector<std::vector<std::string>> fillers = {
      {"a", "b", " ", "=", "#", ";", "[", "]", "{", "}", "~", " ", "!", "0", "1", "8", "9", "?",
       ">", "&", "'", "`", "^", "_", "@", "|", "$"},
      {"م", "ر", "ح", "ب", "ا", " ", "o", "k", " ", "س", "ل", "ا", "م", " ", "é", "❤", "x", "y",
       "😂", "z"}};
  // The first `n` or the last `n` characters of a filler.
  const auto joined = [](const std::vector<std::string>& chars, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += chars[i];
    return out;
  };
  for (const auto& filler : fillers) {
    for (const auto& [special, written] : specials) {
      for (std::size_t before = 0; before < 20; ++before) {
        for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{19}}) {
          const std::string head = joined(filler, 0, before);
          const std::string tail = joined(filler, filler.size() - after, filler.size());
          EXPECT_EQ(js_string(head + special + tail), "\"" + head + written + tail + "\"")
              << special << " after " << before;
        }
      }
    }
  }
}

TEST_F(PagesTest, WritesSearchDataThatNamesEachMessagesPartAndShownTime) {
  message_at(1704880800, "first day");      // 2024-01-10 10:00 UTC
  message_at(1704880800 + 86400, "next");   // a day later, on the second part
  ExportOptions opts;
  opts.timezone = "Asia/Dubai";
  opts.page_messages = 1;
  const fs::path root = run(opts);
  const std::string data = testing::read_text(root / "search" / "1.js");
  // Times are the pages' wall clock (UTC+4) counted as UTC; parts are page-1.html, index.html.
  EXPECT_NE(data.find(",1704895200,0,\"first day\",0]"), std::string::npos) << data;
  EXPECT_NE(data.find(",1704981600,0,\"next\",1]"), std::string::npos) << data;
  EXPECT_NE(data.find("pages:[\"page-1.html\",\"index.html\"],chat:\"Sara\",folder:\"chats/Sara/\"});"),
            std::string::npos)
      << data;
  const std::string page = testing::read_text(root / "search.html");
  EXPECT_NE(page.find("Content-Security-Policy"), std::string::npos);
  EXPECT_NE(page.find("<script defer src='search/1.js'></script>"), std::string::npos);
  for (const char* file : {"index.html", "chats/Sara/index.html", "chats/Sara/page-1.html"})
    EXPECT_EQ(testing::read_text(root / file).find("<script"), std::string::npos) << file;
}

}  // namespace
}  // namespace talvex
