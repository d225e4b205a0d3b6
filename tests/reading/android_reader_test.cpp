/*
 * Checks chat lists, display names, the address book and the lid map against databases made from
 * scratch in the new layout. A Store is filled through build, text() and contacts(), and open()
 * then finishes the database and returns the data that open_reader, android_names and
 * android_lid_map read. The message database and wa.db are separate files in one folder, so a test
 * that never calls contacts() runs without an address book. Everything has to be written before
 * open().
 */
#include "reading/android_reader.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/errors.h"
#include "reading/ios_reader.h"
#include "support/android_store_builder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::AndroidSchema;
using testing::Row;

constexpr std::int64_t T0 = 1700000000000;  // 2023-11-14 22:13:20 UTC, in milliseconds

// A database being built in a working folder, opened as Android data once filled.
struct Store {
  // dir, work and build are each made from the one before, so their order has to stay as it is.
  testing::TempDir dir;
  fs::path work = dir / "work";
  testing::AndroidStoreBuilder build;

  explicit Store(AndroidSchema schema = {}) : build(work / "msgstore.db", std::move(schema)) {}
  // The list of columns can be narrowed to imitate an address book that lacks some of them. The
  // rows should then name only those columns.
  void contacts(const std::vector<Row>& rows,
                const std::vector<std::string>& columns = testing::WA_CONTACT_COLUMNS) {
    testing::write_wa_db(work / "wa.db", rows, columns);
  }
  WhatsAppData open() {
    build.finish();
    return WhatsAppData(work / "msgstore.db", std::make_unique<FolderMedia>(dir.path()), work,
                        DataPlatform::android);
  }
  // Adds a message with a fixed text and returns its row id. The extra columns are appended to the
  // three set here, so they are meant for other columns, such as "_id", not for replacing these.
  std::int64_t text(std::int64_t chat, std::int64_t at, Row extra = {}) {
    Row row = {{"chat_row_id", chat}, {"timestamp", at}, {"text_data", "hello"}};
    row.insert(row.end(), extra.begin(), extra.end());
    return build.add_message(row);
  }
};

// Returns a reference into the given vector, so the vector must outlive it. A missing jid throws,
// which fails the test at once instead of comparing against a dummy chat.
const Chat& chat_named(const std::vector<Chat>& chats, const std::string& jid) {
  for (const Chat& c : chats)
    if (c.jid == jid) return c;
  throw std::runtime_error("no chat " + jid);
}

// Walks the fallbacks in order: the lid is first turned into a number, then a name is looked up,
// then the number is shown with a plus, and at last the part before the "@" is used. A lid without
// an entry shows only its last four digits, as 55500009999 becomes 9999.
TEST(AndroidDisplay, FollowsTheLidMapThenNamesNumbersAndJids) {
  const NameMap names = {{"15555550123@s.whatsapp.net", "Sam"}, {"empty@s.whatsapp.net", ""}};
  const LidMap lids = {{"98765432100123@lid", "15555550123@s.whatsapp.net"},
                       {"111122223333@lid", "4915112345678@s.whatsapp.net"}};
  const std::pair<const char*, const char*> cases[] = {
      {"15555550123@s.whatsapp.net", "Sam"},
      {"98765432100123@lid", "Sam"},           // through the map to a named number
      {"111122223333@lid", "+4915112345678"},  // through the map to a bare number
      {"55500009999@lid", "Unknown (\u20269999)"},
      {"4915112345678@s.whatsapp.net", "+4915112345678"},
      {"empty@s.whatsapp.net", "empty"},  // an empty name is no name
      {"user@example.com", "user"},
      {"no-at-sign", "no-at-sign"},
      {"", ""},
  };
  for (const auto& [jid, expected] : cases)
    EXPECT_EQ(android_display(jid, names, lids), expected) << jid;
}

// One chat for each way to get a name and a kind, together with chats that must stay out of the
// list. The expected order follows from the times given below.
TEST(AndroidReader, ListsChatsNewestFirstWithTheirKindsNamesAndCounts) {
  Store s;
  auto sam = s.build.add_chat("15555550123@s.whatsapp.net", {{"archived", std::int64_t{1}}});
  auto bare = s.build.add_chat("4915112345678@s.whatsapp.net");
  // The jid itself has no contact. Its name is found by way of the lid map, which leads to
  // 4477001122 and so to "Lina".
  auto lid = s.build.add_chat("98765432100123@lid");
  auto stray = s.build.add_chat("55500001234@lid");
  auto team = s.build.add_chat("120363041234566789@g.us", {{"subject", "  Team  "}});
  // A subject of blanks counts as none. The replacement name takes the last four digits before the
  // "@", here 1111.
  auto unnamed = s.build.add_chat("120363041234561111@g.us", {{"subject", "   "}});
  // A subject with an "@" in it is not used as a name either, so this group is shown as unnamed.
  auto at_sign = s.build.add_chat("120363041234562222@g.us", {{"subject", "Team @ Work"}});
  // The jid does not end in "@g.us". Type 1 alone has to make it a group.
  auto typed = s.build.add_chat("3333@temp", {}, 1);
  auto list = s.build.add_chat("1700000000@broadcast");
  auto other = s.build.add_chat("user@example.com");
  auto status = s.build.add_chat("status@broadcast");
  auto hidden = s.build.add_chat("7777@s.whatsapp.net", {}, 11);
  s.build.add_chat("8888@s.whatsapp.net");  // no messages
  s.build.add_lid("98765432100123@lid", "4477001122@s.whatsapp.net");
  // Sam has a null display_name, so wa_name is used instead.
  s.contacts(
      {{{"jid", "15555550123@s.whatsapp.net"}, {"display_name", nullptr}, {"wa_name", "Sam"}},
       {{"jid", "4477001122@s.whatsapp.net"}, {"display_name", "Lina"}}});
  // Each message is a second later than the one before, so the list comes out in the reverse of
  // this loop: other at T0 + 1000 is the oldest, and sam at T0 + 10000 the newest.
  std::int64_t at = T0;
  for (auto chat : {other, list, typed, at_sign, unnamed, team, stray, lid, bare, sam})
    s.text(chat, at += 1000);
  // A second message for sam, at T0 + 11000, gives the count of 2 and the last date checked below.
  s.text(sam, at += 1000);
  // These two are the newest of all, at T0 + 12000 and T0 + 13000, so they would lead the list if
  // they were not left out.
  for (auto chat : {status, hidden}) s.text(chat, at += 1000);
  // A chat whose only message has no time is still listed, but last and without a date.
  auto undated = s.build.add_chat("4400000@s.whatsapp.net");
  s.build.add_message({{"chat_row_id", undated}, {"text_data", "when?"}});
  WhatsAppData data = s.open();

  testing::ScopedTimeZone utc("UTC");
  const std::vector<Chat> chats = open_reader(data)->chats();
  struct Expect {
    std::int64_t pk;
    const char* name;
    const char* kind;
  };
  const Expect expected[] = {
      {sam, "Sam", "chat"},
      {bare, "+4915112345678", "chat"},
      {lid, "Lina", "chat"},
      {stray, "Unknown (\u20261234)", "chat"},
      {team, "Team", "group"},
      {unnamed, "Unnamed group (1111)", "group"},
      {at_sign, "Unnamed group (2222)", "group"},
      {typed, "Unnamed group (3333)", "group"},
      {list, "Broadcast list (0000)", "broadcast"},
      {other, "user", "chat"},
      {undated, "+4400000", "chat"},
  };
  ASSERT_EQ(chats.size(), std::size(expected));
  for (std::size_t i = 0; i < chats.size(); ++i) {
    EXPECT_EQ(chats[i].pk, expected[i].pk) << i;
    EXPECT_EQ(chats[i].name, expected[i].name) << i;
    EXPECT_EQ(chat_kind_word(chats[i].kind), expected[i].kind) << i;
  }
  const Chat& first = chats.front();
  EXPECT_EQ(first.count, 2);
  EXPECT_TRUE(first.archived);
  EXPECT_FALSE(chats[1].archived);
  // at has moved on by two more seconds for status and hidden, so at - 2000 is T0 + 11000, the
  // time of sam's last message.
  EXPECT_EQ(first.last_date, DateTime::utc_from_unix(static_cast<double>(at - 2000) / 1000.0));
  EXPECT_EQ(first.last_unix, static_cast<double>(at - 2000) / 1000.0);
  EXPECT_FALSE(chats.back().last_date);
  EXPECT_FALSE(chats.back().last_unix);
  EXPECT_EQ(first.folder, "Sam");
  EXPECT_EQ(chat_named(chats, "98765432100123@lid").folder, "Lina");
}

// A message table whose row keys reach past the size from which the chat list groups it on
// threads, in stretches of row keys: the counts and last dates are those of one grouped query,
// also when the list is read again on the same connection.
TEST(AndroidReader, ChatListOfATableGroupedOnThreadsCountsAndDatesEveryChat) {
  Store s;
  const std::int64_t ana = s.build.add_chat("1@s.whatsapp.net");
  const std::int64_t ben = s.build.add_chat("2@s.whatsapp.net");
  // The newest message of ana has the lowest key, 10. Taking the date from the last row or the
  // last stretch would give T0 + 4000 instead of T0 + 9000 and put ben's chat wrongly dated or
  // ordered in other data.
  s.text(ana, T0 + 9000, {{"_id", 10}});
  s.text(ben, T0 + 1000, {{"_id", 150000}});
  s.text(ana, T0 + 4000, {{"_id", 290000}});
  s.text(ben, T0 + 2000, {{"_id", 450000}});
  s.text(ben, T0 + 3000, {{"_id", 600000}});
  WhatsAppData data = s.open();
  std::unique_ptr<ChatReader> reader = open_reader(data);
  // The same reader is asked twice, so that anything the first pass leaves on the connection would
  // show in the second.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::vector<Chat> chats = reader->chats();
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_EQ(chats[0].pk, ana);
    EXPECT_EQ(chats[0].count, 2);
    EXPECT_EQ(chats[0].last_unix, static_cast<double>(T0 + 9000) / 1000.0);
    EXPECT_EQ(chats[1].pk, ben);
    EXPECT_EQ(chats[1].count, 3);
    EXPECT_EQ(chats[1].last_unix, static_cast<double>(T0 + 3000) / 1000.0);
  }
}

// All three chats have the same last time, so the order must be that of the database. Two folder
// names that differ only in case also count as the same name.
TEST(AndroidReader, ChatsWithEqualDatesKeepTheDatabasesOrderAndGetDistinctFolders) {
  Store s;
  std::vector<std::int64_t> pks;
  for (const char* jid : {"1@s.whatsapp.net", "2@s.whatsapp.net", "3@s.whatsapp.net"}) {
    pks.push_back(s.build.add_chat(jid));
    s.text(pks.back(), T0);
  }
  s.contacts({{{"jid", "1@s.whatsapp.net"}, {"display_name", "Ana"}},
              {{"jid", "3@s.whatsapp.net"}, {"display_name", "ana"}}});
  WhatsAppData data = s.open();
  const std::vector<Chat> chats = open_reader(data)->chats();
  ASSERT_EQ(chats.size(), 3u);
  EXPECT_EQ((std::vector<std::int64_t>{chats[0].pk, chats[1].pk, chats[2].pk}), pks);
  EXPECT_EQ(chats[0].folder, "Ana");
  // The later of the two gets its chat id appended: with id 3 the folder would be "ana (3)".
  EXPECT_EQ(chats[2].folder, "ana (" + std::to_string(pks[2]) + ")");
}

TEST(AndroidNames, PrefersTheDisplayNameAndKeepsTheFirstRowOfAJid) {
  Store s;
  // wa_name is used only where display_name is null. An empty display_name does not fall back, so
  // jid 3 has no entry at all. The second row of jid 1 is ignored, as are rows without a jid or
  // without either name.
  s.contacts({
      {{"jid", "1@s.whatsapp.net"}, {"display_name", "Ana"}, {"wa_name", "ana_w"}},
      {{"jid", "2@s.whatsapp.net"}, {"display_name", nullptr}, {"wa_name", "Ben"}},
      {{"jid", "1@s.whatsapp.net"}, {"display_name", "Second Ana"}},
      {{"jid", "3@s.whatsapp.net"}, {"display_name", ""}, {"wa_name", "not used"}},
      {{"jid", ""}, {"display_name", "No jid"}},
      {{"jid", nullptr}, {"display_name", "Null jid"}},
      {{"jid", "4@s.whatsapp.net"}},
  });
  WhatsAppData data = s.open();
  EXPECT_EQ(android_names(data),
            (NameMap{{"1@s.whatsapp.net", "Ana"}, {"2@s.whatsapp.net", "Ben"}}));
}

// Names are an extra, so a missing, reduced or unreadable address book must give fewer names or
// none, and not an exception.
TEST(AndroidNames, IsEmptyOrPartialWhenWaDbIsMissingOddOrBroken) {
  {
    Store s;
    EXPECT_TRUE(android_names(s.open()).empty());
  }
  {
    Store s;  // an address book without wa_name
    s.contacts({{{"jid", "1@s.whatsapp.net"}, {"display_name", "Ana"}}}, {"jid", "display_name"});
    EXPECT_EQ(android_names(s.open()), (NameMap{{"1@s.whatsapp.net", "Ana"}}));
  }
  // One file with text that is no database, and one that is empty.
  for (const std::string& junk : {std::string("not a database at all, just text"), std::string()}) {
    Store s;
    testing::write_text(s.work / "wa.db", junk);
    EXPECT_TRUE(android_names(s.open()).empty());
  }
}

// The map's table comes with two different pairs of column names, and both have to give the same
// kind of map.
TEST(AndroidLidMap, ReadsEitherPairOfColumnsAndLaterRowsWin) {
  for (bool older : {false, true}) {
    Store s(older ? AndroidSchema().with_older_lid_columns() : AndroidSchema());
    s.build.add_lid("111@lid", "15550001@s.whatsapp.net");
    s.build.add_lid("222@lid", "15550002@s.whatsapp.net");
    // A second row for 111@lid is added only with the older columns. It has to replace the first,
    // so the expected number changes from 15550001 to 15550003.
    if (older) s.build.add_lid("111@lid", "15550003@s.whatsapp.net");
    WhatsAppData data = s.open();
    const LidMap expected = {
        {"111@lid", older ? "15550003@s.whatsapp.net" : "15550001@s.whatsapp.net"},
        {"222@lid", "15550002@s.whatsapp.net"}};
    EXPECT_EQ(android_lid_map(data), expected) << (older ? "older columns" : "current columns");
  }
}

// Removes the whole table in one round and a single column in the other. Both must give an empty
// map rather than a failed query.
TEST(AndroidLidMap, IsEmptyWithoutTheTableOrWithColumnsItDoesNotKnow) {
  for (const char* omit : {"jid_map", "jid_map.jid_row_id"}) {
    Store s(AndroidSchema().without(omit));
    s.build.add_lid("111@lid", "15550001@s.whatsapp.net");
    WhatsAppData data = s.open();
    EXPECT_TRUE(android_lid_map(data).empty()) << omit;
  }
}



TEST(AndroidReader, ListsNewLayoutChatsBesideAnOldTableThatIsEmptyOrStillFilled) {
  for (bool old_rows : {false, true}) {
    Store s(AndroidSchema().with_old_messages_table());
    auto chat = s.build.add_chat("15550001@s.whatsapp.net");
    s.text(chat, T0);
    // The leftover row has the same jid as the chat in the new layout, which must still be listed
    // once.
    if (old_rows) s.build.add_old_message("15550001@s.whatsapp.net", "kept after migrating");
    WhatsAppData data = s.open();
    EXPECT_EQ(open_reader(data)->chats().size(), 1u) << old_rows;
  }
  // Without any message anywhere the list is simply empty.
  Store empty(AndroidSchema().with_old_messages_table());
  // A chat without messages is not listed, so adding one here still leaves the list empty.
  empty.build.add_chat("15550001@s.whatsapp.net");
  WhatsAppData data = empty.open();
  EXPECT_TRUE(open_reader(data)->chats().empty());
}

}  // namespace
}  // namespace talvex
