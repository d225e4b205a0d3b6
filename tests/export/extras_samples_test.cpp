// The extras of the real iPhone store in the export: its quoted reply links to the original on
// the same page, its reaction sits under a message, and the calls of its call history appear.
#include <gtest/gtest.h>

#include <regex>

#include "export/csv.h"
#include "export/export.h"
#include "opening/open_source.h"
#include "reading/reader.h"
#include "sources/sqlite.h"
#include "support/csv_reader.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

// Runs the whole export over a copy of a real store and checks the result against facts read from
// the store itself. SQL on the untouched sample first finds the reply, the message it quotes and
// the number of call events. The copy is then opened, read and exported without media, and those
// row keys are looked up in the HTML pages and in all_messages.csv. Without the sample folder the
// test is skipped.
const fs::path SAMPLE = fs::path(TALVEX_SHARED_DIR) / "samples" / "real" / "ios15-chatstorage";

// Cuts one message out of the page, from its id up to the next message div. The closing quote in
// the id keeps m1 from matching m12. For the last message the length runs past the end and substr
// clamps it; an absent message gives an empty string.
std::string bubble(const std::string& page, std::int64_t pk) {
  const std::size_t at = page.find("<div class=\"msg");
  const std::string id = "id=\"m" + std::to_string(pk) + "\"";
  const std::size_t start = page.find(id, at);
  if (start == std::string::npos) return "";
  return page.substr(start, page.find("<div class=\"msg", start) - start);
}

TEST(ExtrasSamples, TheIos15StoreShowsItsReplyLinkedItsReactionAndItsCalls) {
  if (!fs::is_directory(SAMPLE)) GTEST_SKIP() << "no sample folder " << SAMPLE;
  testing::TempDir dir;
  fs::create_directories(dir / "src");
  for (const char* name : {"ChatStorage.sqlite", "ContactsV2.sqlite", "CallHistory.sqlite"})
    fs::copy_file(SAMPLE / name, dir / "src" / name);
  // The reply's metadata holds the quoted row's stanza id as plain bytes.
  Database store = Database::open_immutable(SAMPLE / "ChatStorage.sqlite");
  // With both arguments as blobs, instr compares bytes, hence the CAST. Matching inside one chat
  // session and excluding the row itself leaves the quoted message.
  Statement st = store.prepare(
      "SELECT r.Z_PK, q.Z_PK FROM ZWAMEDIAITEM i JOIN ZWAMESSAGE r ON r.Z_PK = i.ZMESSAGE "
      "JOIN ZWAMESSAGE q ON q.ZCHATSESSION = r.ZCHATSESSION AND q.Z_PK <> r.Z_PK "
      "AND instr(i.ZMETADATA, CAST(q.ZSTANZAID AS BLOB)) > 0");
  ASSERT_TRUE(st.step());
  const std::int64_t reply = st.get_int(0), quoted = st.get_int(1);
  Database calls = Database::open_immutable(SAMPLE / "CallHistory.sqlite");
  Statement counted = calls.prepare("SELECT count(*) FROM ZWACDCALLEVENT");
  ASSERT_TRUE(counted.step());
  const std::int64_t call_count = counted.get_int(0);

  Source source;
  source.kind = SourceKind::db;
  source.path = dir / "src" / "ChatStorage.sqlite";
  WhatsAppData data = open_source(source, std::nullopt, dir / "work", {});
  std::unique_ptr<ChatReader> reader = open_reader(data);
  const std::vector<Chat> chats = reader->chats();
  ExportOptions opts;
  opts.out_dir = dir / "out";
  opts.timezone = "UTC";
  opts.include_media = false;
  const fs::path root = export_chats(*reader, chats, opts, "sample");

  std::string pages;
  // All chats are joined, since the query does not say which one holds the reply.
  for (const Chat& chat : chats) pages += testing::read_text(root / "chats" / chat.folder / "index.html");
  const std::string reply_bubble = bubble(pages, reply);
  ASSERT_FALSE(reply_bubble.empty());
  EXPECT_NE(reply_bubble.find("<a class=\"quote\" href=\"#m" + std::to_string(quoted) + "\">"),
            std::string::npos)
      << reply_bubble;
  EXPECT_FALSE(bubble(pages, quoted).empty());
  EXPECT_NE(pages.find("<div class=\"reacts\">"), std::string::npos);
  const std::regex call_line("(📞|📹) (Incoming|Outgoing) (voice|video) call");
  const std::ptrdiff_t call_lines = std::distance(
      std::sregex_iterator(pages.begin(), pages.end(), call_line), std::sregex_iterator());
  // Each event row must give exactly one call line.
  EXPECT_EQ(call_lines, call_count);
  EXPECT_EQ(pages.find("unsupported message type"), std::string::npos);

  const auto rows = testing::parse_csv(testing::read_text(root / "all_messages.csv"));
  const auto& header = rows.at(0);
  const auto column = [&](std::string_view name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  bool reply_row = false;
  for (const auto& row : rows) {
    if (row[column("message_id")] != std::to_string(reply)) continue;
    reply_row = true;
    EXPECT_EQ(row[column("reply_to")], std::to_string(quoted));
    EXPECT_FALSE(row[column("quoted")].empty());
  }
  // Without this flag, a CSV lacking the reply would pass the loop unchecked.
  EXPECT_TRUE(reply_row);
  data.close();
}

}  // namespace
}  // namespace talvex
