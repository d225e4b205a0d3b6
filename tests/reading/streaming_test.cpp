// The one entry both readers implement: messages handed over one by one, counted beforehand,
// and texts and cards cut at a cap.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "reading/android_reader.h"
#include "reading/ios_reader.h"
#include "support/android_store_builder.h"
#include "support/ios_schema_builder.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

// Only the key and the kind are filled in and the other fields keep their defaults, which is
// enough for the readers to find the rows of a chat in these tests.
Chat chat_of(std::int64_t pk, ChatKind kind = ChatKind::chat) {
  Chat c;
  c.pk = pk;
  c.kind = kind;
  return c;
}

// What the reader gives for one stored text under `cap`.
struct CutCase {
  // Stored once as a message text and once as a contact card, so a single case covers both paths.
  std::string stored;
  // Counted in bytes, not characters: three "é" take six bytes, so a cap of 6 keeps them all,
  // while a cap of 5 would split the third and keeps only four bytes.
  std::size_t cap;
  std::string read;
  // True only when something was dropped. A value exactly as long as its cap, such as the 11 bytes
  // of "exactly ten" under 11, is whole and leaves this false.
  bool cut;
};

// Two-byte "é" and four-byte "😀" keep whole characters when cut.
const std::vector<CutCase> CUT_CASES = {
    {"exactly ten", 11, "exactly ten", false},
    {"one byte more", 12, "one byte mor", true},
    {"\xC3\xA9\xC3\xA9\xC3\xA9", 5, "\xC3\xA9\xC3\xA9", true},
    {"\xC3\xA9\xC3\xA9\xC3\xA9", 6, "\xC3\xA9\xC3\xA9\xC3\xA9", false},
    {"ab\xF0\x9F\x98\x80" "cd", 5, "ab", true},
    {"ab\xF0\x9F\x98\x80" "cd", 6, "ab\xF0\x9F\x98\x80", true},
    {"", 0, "", false},
    // Bytes outside a well-formed sequence are one character each: the cut keeps what fits.
    {"a\x80\x80\x80", 2, "a\x80", true},
};

// Checks the text of the first message and the card of the second against the case.
void expect_cut(const std::vector<Message>& read, const CutCase& c) {
  // The checks below index both messages, so a wrong count must end this helper first. It returns
  // from the helper alone, and the calling loop goes on to its next case.
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].text, c.read) << c.stored << " cap " << c.cap;
  EXPECT_EQ(read[0].text_cut, c.cut) << c.stored << " cap " << c.cap;
  EXPECT_EQ(read[1].vcard, c.read) << c.stored << " cap " << c.cap;
  EXPECT_EQ(read[1].vcard_cut, c.cut) << c.stored << " cap " << c.cap;
  // The card's message was stored without a text, so cutting its card must not raise the flag that
  // belongs to the text.
  EXPECT_FALSE(read[1].text_cut);
}

TEST(ForEachMessage, CutsIphoneTextsAndCardsOverTheCapAtACharacterBoundary) {
  for (const CutCase& c : CUT_CASES) {
    testing::IosTestStore s;
    auto chat = s.build.add_chat({});
    s.build.add_message({{"ZCHATSESSION", chat}, {"ZTEXT", c.stored}});
    // The media row is inserted first, since its key is an argument of this call.
    s.build.add_message({{"ZCHATSESSION", chat},
                         {"ZMESSAGETYPE", std::int64_t{4}},
                         {"ZMEDIAITEM", s.build.add_media({{"ZVCARDSTRING", c.stored}})}});
    WhatsAppData data = s.open();
    std::vector<Message> read;
    // The temporary reader lives until the end of this statement, long enough for the whole
    // reading. The sink copies each message so that the checks can run afterwards.
    open_reader(data)->for_each_message(
        chat_of(chat), [&](Message& m) { read.push_back(m); }, c.cap);
    expect_cut(read, c);
  }
}

TEST(ForEachMessage, CutsAndroidTextsAndCardsOverTheCap) {
  for (const CutCase& c : CUT_CASES) {
    testing::TempDir dir;
    testing::AndroidStoreBuilder build(dir / "msgstore.db");
    auto chat = build.add_chat("15555550123@s.whatsapp.net");
    // Times 1 and 2 put the text before the card, the positions by which expect_cut tells them
    // apart.
    build.add_message({{"chat_row_id", chat}, {"timestamp", std::int64_t{1}}, {"text_data", c.stored}});
    auto card = build.add_message(
        {{"chat_row_id", chat}, {"timestamp", std::int64_t{2}}, {"message_type", std::int64_t{4}}});
    build.add_vcard(card, c.stored);
    build.finish();
    WhatsAppData data(dir / "msgstore.db", std::make_unique<FolderMedia>(dir.path()), dir.path(),
                      DataPlatform::android);
    std::vector<Message> read;
    open_reader(data)->for_each_message(
        chat_of(chat), [&](Message& m) { read.push_back(m); }, c.cap);
    expect_cut(read, c);
  }
}

TEST(ForEachMessage, TheDefaultCapLeavesOrdinaryTextsWhole) {
  testing::IosTestStore s;
  auto chat = s.build.add_chat({});
  // No cap is passed when this is read back, so the test holds only while the default is at least
  // 100000 bytes.
  const std::string long_text(100000, 'x');
  s.build.add_message({{"ZCHATSESSION", chat}, {"ZTEXT", long_text}});
  WhatsAppData data = s.open();
  std::vector<Message> read = load_messages(*open_reader(data), chat_of(chat));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].text, long_text);
  EXPECT_FALSE(read[0].text_cut);
}

TEST(CountMessages, CountsWhatTheReaderHandsOverOnBothPlatforms) {
  testing::IosTestStore s;
  auto chat = s.build.add_chat({});
  auto other = s.build.add_chat({});
  for (int i = 0; i < 3; ++i) s.build.add_message({{"ZCHATSESSION", chat}});
  // A message in a second chat shows that the count is limited to the chat asked for.
  s.build.add_message({{"ZCHATSESSION", other}});
  WhatsAppData ios = s.open();
  EXPECT_EQ(open_reader(ios)->count_messages(chat_of(chat)), 3);
  EXPECT_EQ(open_reader(ios)->count_messages(chat_of(other)), 1);
  // A key that no chat has gives zero rather than an error.
  EXPECT_EQ(open_reader(ios)->count_messages(chat_of(999)), 0);

  // Android: a message with two contact cards is handed over twice, and counted so.
  testing::TempDir dir;
  testing::AndroidStoreBuilder build(dir / "msgstore.db");
  auto a = build.add_chat("15555550123@s.whatsapp.net");
  build.add_message({{"chat_row_id", a}, {"timestamp", std::int64_t{1}}});
  auto card = build.add_message(
      {{"chat_row_id", a}, {"timestamp", std::int64_t{2}}, {"message_type", std::int64_t{4}}});
  build.add_vcard(card, "BEGIN:VCARD\r\nFN:One\r\nEND:VCARD\r\n");
  build.add_vcard(card, "BEGIN:VCARD\r\nFN:Two\r\nEND:VCARD\r\n");
  build.finish();
  WhatsAppData android(dir / "msgstore.db", std::make_unique<FolderMedia>(dir.path()),
                       dir.path(), DataPlatform::android);
  // One for the plain message, which counts although it has no card, plus two for the message with
  // two cards.
  EXPECT_EQ(open_reader(android)->count_messages(chat_of(a)), 3);
  EXPECT_EQ(load_messages(*open_reader(android), chat_of(a)).size(), 3u);
}

TEST(ForEachMessage, ASinkThatThrowsStopsTheReadingAndTheNextReadingStartsAfresh) {
  testing::IosTestStore s;
  auto chat = s.build.add_chat({});
  for (int i = 0; i < 5; ++i) s.build.add_message({{"ZCHATSESSION", chat}, {"ZSORT", std::int64_t{i}}});
  WhatsAppData data = s.open();
  int seen = 0;
  // One reader is kept for both readings, because the point is what state it is left in after the
  // exception.
  const std::unique_ptr<ChatReader> reader = open_reader(data);
  EXPECT_THROW(reader->for_each_message(chat_of(chat),
                                        [&](Message&) {
                                          // The first message is accepted and the second throws,
                                          // leaving three of the five rows unread.
                                          if (++seen == 2) throw std::runtime_error("stop");
                                        }),
               std::runtime_error);
  // Still two: the sink was not called again once it had thrown.
  EXPECT_EQ(seen, 2);
  // All five come back, not just the three left over, so the interrupted reading was dropped and
  // not resumed.
  EXPECT_EQ(load_messages(*reader, chat_of(chat)).size(), 5u);
}

}  // namespace
}  // namespace talvex
