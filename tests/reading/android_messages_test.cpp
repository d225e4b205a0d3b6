/*
 * Builds small Android message stores in a temporary folder, reads them back through the reader,
 * and checks the chats and messages that come out. A test first adds chats, messages and their
 * side rows (media, locations, cards), then calls open(), which finishes the database and wraps it
 * in a WhatsAppData. The chat is then picked from the reader's list and its messages are loaded
 * and compared with what was put in. The later tests share one filled store and build it with
 * pieces of the schema left out, to separate what may be absent from what must be there.
 */
#include <gtest/gtest.h>

#include <functional>

#include "reading/android_reader.h"
#include "reading/ios_reader.h"
#include "support/android_store_builder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::AndroidSchema;
using testing::Row;

// In milliseconds, as the timestamp column holds them; messages come back in seconds, so T0 + 1000
// reads as 1700000001.0.
constexpr std::int64_t T0 = 1700000000000;
constexpr char GROUP[] = "120363041234566789@g.us";
constexpr char LID[] = "98765432100123@lid";
constexpr char LINA[] = "4477001122@s.whatsapp.net";

// The member order matters: work is derived from dir and the builder from work, so they must be
// initialised in this sequence, and dir is destroyed last.
struct Store {
  testing::TempDir dir;
  fs::path work = dir / "work";
  testing::AndroidStoreBuilder build;

  explicit Store(AndroidSchema schema = {}) : build(work / "msgstore.db", std::move(schema)) {}
  // Call this after all rows are added, since it finishes the builder before the database is
  // opened.
  WhatsAppData open() {
    build.finish();
    return WhatsAppData(work / "msgstore.db", std::make_unique<FolderMedia>(dir.path()), work,
                        DataPlatform::android);
  }
  // Returns the row id, which ties media, location and card rows to the message and is what
  // Message::pk is compared with.
  std::int64_t message(std::int64_t chat, std::int64_t at, Row extra = {}) {
    Row row = {{"chat_row_id", chat}, {"timestamp", at}};
    row.insert(row.end(), extra.begin(), extra.end());
    return build.add_message(row);
  }
};

// The chat of `jid` in the list (which must hold it).
Chat listed(WhatsAppData& data, const std::string& jid) {
  for (const Chat& c : open_reader(data)->chats())
    if (c.jid == jid) return c;
  // Throwing makes a chat that is absent from the list fail the test at once, instead of going on
  // with an empty Chat.
  throw std::runtime_error("not listed: " + jid);
}

// This also adds the JID to the store, so it has to run before open().
Row from(testing::AndroidStoreBuilder& b, const std::string& jid) {
  return {{"sender_jid_row_id", b.add_jid(jid)}};
}

TEST(AndroidMessages, ReadsEveryFieldOfAGroupsMessagesInConversationOrder) {
  Store s;
  auto group = s.build.add_chat(GROUP, {{"subject", "Team"}}, 1);
  s.build.add_lid(LID, LINA);
  // The name is filed under the phone JID alone, so a message sent from the LID can only get it
  // through the mapping added above.
  testing::write_wa_db(s.work / "wa.db", {{{"jid", LINA}, {"display_name", "Lina"}}});
  Row lid = from(s.build, LID), unnamed = from(s.build, "15550009999@s.whatsapp.net");
  Row starred = lid;
  starred.push_back({"starred", std::int64_t{1}});
  starred.push_back({"text_data", "hi"});
  // Added before the own message but stamped later, so insertion order alone would give the wrong
  // result. The message called read shares this timestamp and was added later, so it must follow.
  auto hi = s.message(group, T0 + 2000, starred);
  auto own = s.message(group, T0 + 1000, {{"from_me", std::int64_t{1}}, {"text_data", "first"}});
  auto read =
      s.message(group, T0 + 2000, {{"from_me", std::int64_t{1}}, {"status", std::int64_t{13}}});
  // No sender is given in a group, which has to come out as "Unknown".
  auto nobody = s.message(group, T0 + 3000, {{"text_data", "who?"}});
  Row image = unnamed;
  // Status 6 on an image leaves it an image; the notice below has the same status on a plain text
  // and becomes a system message.
  image.insert(image.end(), {{"message_type", std::int64_t{1}}, {"status", std::int64_t{6}}});
  auto photo = s.message(group, T0 + 4000, image);
  s.build.add_media(
      photo, {{"file_path", "Media/WhatsApp Images/IMG-1.jpg"}, {"media_name", "IMG-1.jpg"}});
  auto notice = s.message(group, T0 + 5000, {{"status", std::int64_t{6}}, {"text_data", "joined"}});
  auto place = s.message(group, T0 + 6000, {{"message_type", std::int64_t{16}}});
  // A longitude of 0.0 must test false, just as an absent one does, while the latitude of the same
  // row is kept.
  s.build.add_location(place, 52.5, 0.0);
  auto card = s.message(group, T0 + 7000, {{"message_type", std::int64_t{4}}});
  s.build.add_vcard(card, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN: Sam Lee \r\nEND:VCARD\r\n");
  auto odd = s.message(group, T0 + 8000, {{"message_type", std::int64_t{99}}});
  // A null type must read as type 0 and so as text, unlike the unknown type 99, which keeps its
  // number and becomes "other".
  auto untyped = s.message(group, T0 + 9000, {{"message_type", nullptr}});
  auto voice = s.message(group, T0 + 10000, {{"message_type", std::int64_t{2}}});
  // An empty path must count as no local file, even though the media row exists.
  s.build.add_media(voice, {{"file_path", ""}});
  WhatsAppData data = s.open();
  testing::ScopedTimeZone utc("UTC");
  const std::vector<Message> m = load_messages(*open_reader(data), listed(data, GROUP));

  std::vector<std::int64_t> order;
  for (const Message& x : m) order.push_back(x.pk);
  // Asserted rather than expected, because the checks below pick messages by index and mean
  // nothing if the order is off.
  ASSERT_EQ(order, (std::vector<std::int64_t>{own, hi, read, nobody, photo, notice, place, card,
                                              odd, untyped, voice}));
  EXPECT_EQ(m[0].sender, "You");
  EXPECT_EQ(m[0].sender_jid, "");
  EXPECT_EQ(m[0].status, "pending");
  EXPECT_EQ(m[0].unix_time, 1700000001.0);
  EXPECT_EQ(m[1].sender, "Lina");
  EXPECT_EQ(m[1].sender_jid, LID);  // the stored JID stays; only the name goes through the map
  EXPECT_EQ(m[1].status, "");
  EXPECT_TRUE(m[1].starred);
  EXPECT_EQ(m[1].text, "hi");
  EXPECT_EQ(kind_word(m[1].kind), "text");
  EXPECT_EQ(m[2].status, "read");
  EXPECT_FALSE(m[2].starred);
  EXPECT_EQ(m[3].sender, "Unknown");
  EXPECT_EQ(m[4].sender, "+15550009999");
  EXPECT_EQ(kind_word(m[4].kind), "image");
  EXPECT_EQ(m[4].media_local, "Media/WhatsApp Images/IMG-1.jpg");
  EXPECT_EQ(m[4].media_title, "IMG-1.jpg");
  EXPECT_EQ(kind_word(m[5].kind), "system");
  EXPECT_EQ(kind_word(m[6].kind), "location");
  EXPECT_EQ(m[6].lat, 52.5);
  EXPECT_FALSE(m[6].lon);
  EXPECT_EQ(kind_word(m[7].kind), "contact");
  EXPECT_EQ(m[7].vcard_name, "Sam Lee");
  EXPECT_EQ(kind_word(m[8].kind), "other");
  EXPECT_EQ(m[8].mtype, 99);
  EXPECT_EQ(kind_word(m[9].kind), "text");
  EXPECT_EQ(m[9].mtype, 0);
  EXPECT_EQ(kind_word(m[10].kind), "audio");
  EXPECT_FALSE(m[10].media_local);
  for (const Message& x : m) {
    EXPECT_EQ(x.url, "");
    EXPECT_FALSE(x.event);
  }
}

TEST(AndroidMessages, OwnStatusCodesBecomeWordsAndOneToOneSendersAreTheChat) {
  Store s;
  auto chat = s.build.add_chat("15555550123@s.whatsapp.net");
  testing::write_wa_db(s.work / "wa.db",
                       {{{"jid", "15555550123@s.whatsapp.net"}, {"wa_name", "Sam"}}});
  // nullopt leaves the status out of the row altogether, which must read the same as 0. Codes
  // without a word, such as 6 and 99, give an empty string.
  const std::pair<std::optional<std::int64_t>, const char*> statuses[] = {{std::nullopt, "pending"},
                                                                          {0, "pending"},
                                                                          {4, "sent"},
                                                                          {5, "delivered"},
                                                                          {13, "read"},
                                                                          {6, ""},
                                                                          {99, ""}};
  std::int64_t at = T0;
  for (const auto& [status, word] : statuses) {
    Row row = {{"from_me", std::int64_t{1}}};
    if (status) row.push_back({"status", *status});
    // Each message is one second later than the last, so message i of the result belongs to entry
    // i of the table.
    s.message(chat, at += 1000, row);
  }
  // An incoming message names the chat, whoever the row says sent it, and never has a status.
  Row incoming = from(s.build, "999@s.whatsapp.net");
  incoming.push_back({"status", std::int64_t{13}});
  s.message(chat, at += 1000, incoming);
  WhatsAppData data = s.open();
  const std::vector<Message> m =
      load_messages(*open_reader(data), listed(data, "15555550123@s.whatsapp.net"));
  ASSERT_EQ(m.size(), std::size(statuses) + 1);
  for (std::size_t i = 0; i < std::size(statuses); ++i) {
    EXPECT_EQ(m[i].status, statuses[i].second) << i;
    EXPECT_EQ(m[i].sender, "You");
  }
  EXPECT_EQ(m.back().sender, "Sam");
  EXPECT_EQ(m.back().sender_jid, "15555550123@s.whatsapp.net");
  EXPECT_EQ(m.back().status, "");
}

TEST(AndroidMessages, TakesTheContactNameOnlyFromAPlainFnLine) {
  // The name comes from the first line that starts with exactly "FN:" and has something after the
  // colon, with the blanks around it trimmed. Lower case, parameters before the colon or an indent
  // all rule a line out.
  const std::pair<const char*, const char*> cards[] = {
      {"BEGIN:VCARD\nFN:Sam\nEND:VCARD", "Sam"},
      {"BEGIN:VCARD\r\nVERSION:3.0\r\nFN: Sam Lee \r\nEND:VCARD\r\n", "Sam Lee"},
      {"fn:sam\n", ""},
      {"FN;CHARSET=UTF-8:Sam\n", ""},
      {" FN:Indented\n", ""},
      {"FN:\nFN:Second", "Second"},  // a line with nothing after "FN:" is passed over
      {"FN:   \nFN:Other", ""},      // one with blanks is taken, and trims to nothing
      {"N:Lee;Sam\nFN:Last line", "Last line"},
      {"", ""},
  };
  Store s;
  auto chat = s.build.add_chat("15555550123@s.whatsapp.net");
  std::int64_t at = T0;
  for (const auto& card : cards) {
    auto id = s.message(chat, at += 1000, {{"message_type", std::int64_t{4}}});
    s.build.add_vcard(id, card.first);
  }
  WhatsAppData data = s.open();
  const std::vector<Message> m =
      load_messages(*open_reader(data), listed(data, "15555550123@s.whatsapp.net"));
  ASSERT_EQ(m.size(), std::size(cards));
  for (std::size_t i = 0; i < m.size(); ++i) {
    EXPECT_EQ(m[i].vcard_name, cards[i].second) << cards[i].first;
    // The card text itself is kept unchanged, whether or not a name was found in it.
    EXPECT_EQ(m[i].vcard, cards[i].first);
  }
}

TEST(AndroidMessages, AMessageWithSeveralCardsComesOncePerCardInTheirStoredOrder) {
  Store s;
  auto chat = s.build.add_chat("15555550123@s.whatsapp.net");
  auto cards = s.message(chat, T0, {{"message_type", std::int64_t{4}}});
  // The names are deliberately not alphabetical: sorted by name, Amy would come first instead of
  // Zed.
  for (const char* name : {"Zed", "Amy", "Max"})
    s.build.add_vcard(cards, std::string("BEGIN:VCARD\nFN:") + name + "\nEND:VCARD\n");
  s.message(chat, T0 + 1, {{"text_data", "after"}});
  WhatsAppData data = s.open();
  const std::vector<Message> m =
      load_messages(*open_reader(data), listed(data, "15555550123@s.whatsapp.net"));
  // Three cards on one message plus the text after it make four entries, the first three sharing
  // one pk.
  ASSERT_EQ(m.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m[i].pk, cards);
  EXPECT_EQ(m[0].vcard_name, "Zed");
  EXPECT_EQ(m[1].vcard_name, "Amy");
  EXPECT_EQ(m[2].vcard_name, "Max");
  EXPECT_EQ(m[3].text, "after");
}

// One chat of each kind with a message that uses every optional piece, for the omission cases.
struct Filled {
  Store s;
  // Kept for the test that has to build its Chat by hand.
  std::int64_t group = 0;
  // The same rows are added whatever the schema lacks, so a difference in the result comes from
  // the omitted piece.
  explicit Filled(AndroidSchema schema) : s(std::move(schema)) {
    group = s.build.add_chat(GROUP, {{"subject", "Team"}, {"archived", std::int64_t{1}}});
    s.build.add_lid(LID, LINA);
    Row row = from(s.build, LID);
    row.insert(row.end(), {{"message_type", std::int64_t{4}},
                           {"status", std::int64_t{6}},
                           {"starred", std::int64_t{1}}});
    auto id = s.message(group, T0, row);
    s.build.add_media(id, {{"file_path", "Media/a.vcf"}, {"media_name", "a.vcf"}});
    s.build.add_location(id, 1.5, 2.5);
    s.build.add_vcard(id, "FN:One\n");
    s.build.add_vcard(id, "FN:Two\n");
    // Status 6 makes this own text a system message; without the status column it falls back to a
    // pending text.
    s.message(group, T0 + 1000,
              {{"from_me", std::int64_t{1}}, {"status", std::int64_t{6}}, {"text_data", "bye"}});
  }
};

TEST(AndroidMessages, ReadsMissingOptionalTablesAndColumnsAsNull) {
  using Check = std::function<void(const Chat&, const std::vector<Message>&)>;
  // Each case names a table, or a table and column, to leave out, and checks what the reader gives
  // instead. Without jid_map, for example, the sender can't be traced to a phone number and shows
  // as unknown with the last four digits of the LID.
  const std::pair<const char*, Check> cases[] = {
      {"message.status",
       [](const Chat&, const std::vector<Message>& m) {
         EXPECT_EQ(m.back().status, "pending");
         EXPECT_EQ(kind_word(m.back().kind), "text");  // no status 6 to make it a system message
       }},
      {"message.starred", [](const Chat&, const auto& m) { EXPECT_FALSE(m[0].starred); }},
      {"message_media.file_path",
       [](const Chat&, const auto& m) { EXPECT_FALSE(m[0].media_local); }},
      {"message_media.media_name",
       [](const Chat&, const auto& m) { EXPECT_EQ(m[0].media_title, ""); }},
      {"message_location",
       [](const Chat&, const auto& m) {
         EXPECT_FALSE(m[0].lat);
         EXPECT_FALSE(m[0].lon);
       }},
      {"message_location.latitude",
       [](const Chat&, const auto& m) {
         EXPECT_FALSE(m[0].lat);
         EXPECT_EQ(m[0].lon, 2.5);
       }},
      {"message_vcard",
       [](const Chat&, const auto& m) {
         ASSERT_EQ(m.size(), 2u);  // no card rows to repeat the message
         EXPECT_EQ(m[0].vcard, "");
         EXPECT_EQ(m[0].vcard_name, "");
       }},
      {"jid_map",
       [](const Chat&, const auto& m) { EXPECT_EQ(m[0].sender, "Unknown (\u20260123)"); }},
      {"chat.archived", [](const Chat& c, const auto&) { EXPECT_FALSE(c.archived); }},
  };
  for (const auto& [omit, check] : cases) {
    SCOPED_TRACE(omit);
    // The schema is fixed when the store is built, so each omission needs a fresh one.
    Filled f(AndroidSchema().without(omit));
    WhatsAppData data = f.s.open();
    const Chat chat = listed(data, GROUP);
    check(chat, load_messages(*open_reader(data), chat));
  }
  // With everything present, the same fill reads in full.
  Filled all(AndroidSchema{});
  WhatsAppData data = all.s.open();
  const Chat chat = listed(data, GROUP);
  const std::vector<Message> m = load_messages(*open_reader(data), chat);
  // The first message appears twice, once per card, and the own text follows it.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_TRUE(chat.archived);
  // The LID is mapped but no contact name was written, so the phone number stands in for the name.
  EXPECT_EQ(m[0].sender, "+4477001122");
  EXPECT_EQ(m[0].vcard_name, "One");
  EXPECT_EQ(m[1].vcard_name, "Two");
  EXPECT_TRUE(m[0].starred);
  EXPECT_EQ(m[0].media_local, "Media/a.vcf");
  EXPECT_EQ(m[0].media_title, "a.vcf");
  EXPECT_EQ(m[0].lat, 1.5);
  EXPECT_EQ(kind_word(m[2].kind), "system");
}

// The reader fills one record again for every row: the own text after the full card row has
// nothing of it, nor of what the sink set on it. The sink copies, as one that keeps them must.
TEST(AndroidMessages, ARowAfterAFullRowHasNothingOfIt) {
  Filled all(AndroidSchema{});
  WhatsAppData data = all.s.open();
  std::vector<Message> m;
  open_reader(data)->for_each_message(listed(data, GROUP), [&](Message& row) {
    // Only the first row is marked, so a mark on a later one could only have been carried over.
    if (m.empty()) row.export_file = "media/a.vcf";
    m.push_back(row);
  });
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].export_file, "media/a.vcf");
  const Message& bye = m[2];
  EXPECT_EQ(bye.text, "bye");
  EXPECT_EQ(bye.sender, "You");
  EXPECT_FALSE(bye.starred || bye.lat || bye.lon || bye.media_local || bye.media_size);
  // The joined string is empty only if each of its parts is.
  EXPECT_EQ(bye.media_title + bye.vcard + bye.vcard_name + bye.export_file + bye.sender_jid, "");
  EXPECT_FALSE(bye.text_cut || bye.vcard_cut);
}

TEST(AndroidMessages, FailsWithTheEnginesErrorWhenARequiredPieceIsMissing) {
  for (const char* omit : {"message_media", "message.text_data", "message.timestamp",
                           "jid.raw_string", "chat.subject"}) {
    Filled f(AndroidSchema().without(omit));
    WhatsAppData data = f.s.open();
    try {
      // The Chat is filled in by hand because listing the chats may itself be what fails.
      Chat chat;
      chat.pk = f.group;
      chat.kind = ChatKind::group;
      // Either call may raise the error, so both are inside the try; reaching the line after them
      // means neither noticed the gap.
      open_reader(data)->chats();
      load_messages(*open_reader(data), chat);
      ADD_FAILURE() << "read a database without " << omit;
    } catch (const DatabaseError& e) {
      // SQLite words both cases this way, "no such table" and "no such column", so one check
      // covers both kinds of omission.
      EXPECT_NE(std::string(e.what()).find("no such"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace talvex
