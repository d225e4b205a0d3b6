/*
 * Checks how the iPhone reader turns a store's sessions into a chat list: which are listed, their
 * counts, order, names and folders. It also covers the push name table, the errors for missing
 * columns and the choice of reader by platform. The tests fill a Store where rows are needed, open
 * it, and call chats(), pushnames or load_messages on the result. Since chats() sorts its list,
 * most checks find a chat by its row key and not by its position.
 */
#include "reading/ios_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "reading/android_reader.h"
#include "support/ios_schema_builder.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::IosSchema;
using testing::Row;

using Store = testing::IosTestStore;

// Returns a reference into the caller's list, so that list must outlive its use. A missing key
// throws, which fails the test with the key in the message.
const Chat& chat_with_pk(const std::vector<Chat>& chats, std::int64_t pk) {
  for (const Chat& c : chats)
    if (c.pk == pk) return c;
  throw std::runtime_error("no chat " + std::to_string(pk));
}

std::vector<std::int64_t> pks(const std::vector<Chat>& chats) {
  std::vector<std::int64_t> out;
  for (const Chat& c : chats) out.push_back(c.pk);
  return out;
}

// Session types 0, 1 and 2 are listed as chat, group and broadcast. Type 3, a null type and a
// removed session are left out, so three of the six sessions remain.
TEST(LoadChats, ListsChatsGroupsAndBroadcastsButNotRemovedOrOtherSessions) {
  Store s;
  auto chat = s.build.add_chat({{"ZCONTACTJID", "15555550123@s.whatsapp.net"},
                                {"ZMESSAGECOUNTER", 99},
                                {"ZLASTMESSAGEDATE", 7e8}});
  auto group = s.build.add_chat({{"ZCONTACTJID", "120363012346789@g.us"},
                                 {"ZSESSIONTYPE", 1},
                                 {"ZPARTNERNAME", "Family 2024"},
                                 {"ZARCHIVED", 1}});
  auto list = s.build.add_chat({{"ZCONTACTJID", "1700000000@broadcast"}, {"ZSESSIONTYPE", 2}});
  s.build.add_chat({{"ZCONTACTJID", "status@broadcast"}, {"ZSESSIONTYPE", 3}});
  // The null is written out because a session that just leaves the type out, like the first one
  // here, is listed as a plain chat.
  s.build.add_chat({{"ZCONTACTJID", "1@s.whatsapp.net"}, {"ZSESSIONTYPE", nullptr}});
  s.build.add_chat({{"ZCONTACTJID", "2@s.whatsapp.net"}, {"ZREMOVED", 1}});
  for (int i = 0; i < 3; ++i) s.build.add_message({{"ZCHATSESSION", chat}});
  s.build.add_message({{"ZCHATSESSION", group}});
  // A message without a session must not add to the count of any chat.
  s.build.add_message({{"ZCHATSESSION", nullptr}});
  WhatsAppData data = s.open();

  std::vector<Chat> chats = open_reader(data)->chats();
  ASSERT_EQ(chats.size(), 3u);
  EXPECT_EQ(chat_with_pk(chats, chat).kind, ChatKind::chat);
  EXPECT_EQ(chat_with_pk(chats, chat).count, 3) << "counted from the messages, not the counter";
  EXPECT_FALSE(chat_with_pk(chats, chat).archived);
  EXPECT_EQ(chat_with_pk(chats, group).kind, ChatKind::group);
  EXPECT_EQ(chat_with_pk(chats, group).count, 1);
  EXPECT_TRUE(chat_with_pk(chats, group).archived);
  EXPECT_EQ(chat_with_pk(chats, list).kind, ChatKind::broadcast);
  EXPECT_EQ(chat_with_pk(chats, list).count, 0);
  // Both fields hold the same moment: 700000000 + 978307200 = 1678307200 in Unix seconds.
  EXPECT_EQ(chat_with_pk(chats, chat).last_date, apple_dt(7e8));
  EXPECT_EQ(chat_with_pk(chats, chat).last_unix, 7e8 + 978307200);
}

// Without the columns nothing counts as archived or removed, so all four sessions are listed even
// though each row is given ZREMOVED 1.
TEST(LoadChats, ReadsStoresWithoutArchivedAndRemovedColumns) {
  Store s(IosSchema().without("ZWACHATSESSION.ZARCHIVED").without("ZWACHATSESSION.ZREMOVED"));
  for (int type : {0, 1, 2, 0}) s.build.add_chat({{"ZSESSIONTYPE", type}, {"ZREMOVED", 1}});
  WhatsAppData data = s.open();
  std::vector<Chat> chats = open_reader(data)->chats();
  ASSERT_EQ(chats.size(), 4u);
  for (const Chat& c : chats) EXPECT_FALSE(c.archived);
}

// c at 300 and f at 200.5 lead. a and d tie, since 100.0 and 100 are equal as numbers, and keep
// the store's order. b without a date and e with an unreadable one share the end, again in store
// order.
TEST(LoadChats, SortsNewestFirstKeepingTheStoreOrderForTiesAndDatelessLast) {
  Store s;
  auto a = s.build.add_chat({{"ZLASTMESSAGEDATE", 100.0}});
  auto b = s.build.add_chat({});
  auto c = s.build.add_chat({{"ZLASTMESSAGEDATE", 300}});
  auto d = s.build.add_chat({{"ZLASTMESSAGEDATE", 100}});
  auto e = s.build.add_chat({{"ZLASTMESSAGEDATE", "not a date"}});
  auto f = s.build.add_chat({{"ZLASTMESSAGEDATE", 200.5}});
  WhatsAppData data = s.open();
  std::vector<Chat> chats = open_reader(data)->chats();
  EXPECT_EQ(pks(chats), (std::vector<std::int64_t>{c, f, a, d, b, e}));
  EXPECT_EQ(chat_with_pk(chats, e).last_date, std::nullopt);
  EXPECT_EQ(chat_with_pk(chats, e).last_unix, std::nullopt);
}

TEST(LoadChats, NamesChatsByTheNamingRules) {
  struct Case {
    Row row;
    std::string name;
  };
  // The literal with raw bytes is split after \xA9 because a hex escape takes in every hex digit
  // that follows, and the "12" would become part of it.
  std::vector<Case> cases = {
      {{{"ZCONTACTJID", "15555550123@s.whatsapp.net"}, {"ZPARTNERNAME", "Sammy"}}, "Sam Lee"},
      {{{"ZCONTACTJID", "15555550199@s.whatsapp.net"}, {"ZPARTNERNAME", "Dr. Ahmed"}}, "Dr. Ahmed"},
      {{{"ZCONTACTJID", "15555550177@s.whatsapp.net"}}, "+15555550177"},
      {{{"ZCONTACTJID", "98765432104321@lid"}}, "Unknown (\u20264321)"},
      {{{"ZCONTACTJID", "120363012346789@g.us"}, {"ZSESSIONTYPE", 1}}, "Unnamed group (6789)"},
      {{{"ZCONTACTJID", "120363012346789@g.us"}, {"ZSESSIONTYPE", 1}, {"ZPARTNERNAME", "QUJDRA=="}},
       "Unnamed group (6789)"},
      {{{"ZCONTACTJID", "12@g.us"}, {"ZSESSIONTYPE", 1}, {"ZPARTNERNAME", "  "}},
       "Unnamed group (12)"},
      {{{"ZCONTACTJID", "120363012346789@g.us"},
        {"ZSESSIONTYPE", 1},
        {"ZPARTNERNAME", "Familie M\u00fcller"}},
       "Familie M\u00fcller"},
      {{{"ZCONTACTJID", "1700000000@broadcast"}, {"ZSESSIONTYPE", 2}}, "Broadcast list (0000)"},
      // Bytes that are not UTF-8 count one character each, as in the Android reader.
      {{{"ZCONTACTJID", "1203\xC3\xA9" "12\x80\x80@g.us"}, {"ZSESSIONTYPE", 1}},
       "Unnamed group (12\x80\x80)"},
      {{{"Z_PK", 17}}, "Chat 17"},
      {{{"Z_PK", 18}, {"ZCONTACTJID", ""}, {"ZPARTNERNAME", "  Notes  "}}, "Notes"},
  };
  Store s;
  testing::write_contacts_db(s.dir / "ContactsV2.sqlite",
                             {{{"ZFULLNAME", "Sam Lee"}, {"ZPHONENUMBER", "+1 555 555 0123"}}});
  // None of these chats has a date, and keys 17 and 18 are set by hand, so the keys returned by
  // the builder tie each case to its chat.
  std::vector<std::int64_t> keys;
  for (const Case& c : cases) keys.push_back(s.build.add_chat(c.row));
  WhatsAppData data = s.open();
  std::vector<Chat> chats = open_reader(data)->chats();
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(chat_with_pk(chats, keys[i]).name, cases[i].name) << "case " << i;
}

TEST(LoadChats, UsesPushNamesForChatsWithoutABetterName) {
  Store s;
  s.build.add_pushname("15555550123@s.whatsapp.net", " Sam ");
  s.build.add_pushname("15555550123@s.whatsapp.net", "Samuel");
  auto chat = s.build.add_chat({{"ZCONTACTJID", "15555550123@s.whatsapp.net"}});
  WhatsAppData data = s.open();
  EXPECT_EQ(chat_with_pk(open_reader(data)->chats(), chat).name, "Samuel") << "the later row wins";
}

// Names that differ only in case would share one folder on a file system that ignores case. The
// first chat in the list keeps the plain name, and later ones add their row key.
TEST(LoadChats, GivesEveryChatAFolderOfItsOwn) {
  Store s;
  // The falling dates 30, 20 and 10 fix the list order, and with it which chat gets the plain
  // name.
  s.build.add_chat({{"Z_PK", 5}, {"ZPARTNERNAME", "Mom"}, {"ZLASTMESSAGEDATE", 30}});
  s.build.add_chat({{"Z_PK", 9}, {"ZPARTNERNAME", "mom"}, {"ZLASTMESSAGEDATE", 20}});
  s.build.add_chat({{"Z_PK", 12}, {"ZPARTNERNAME", "MOM"}, {"ZLASTMESSAGEDATE", 10}});
  WhatsAppData data = s.open();
  std::vector<Chat> chats = open_reader(data)->chats();
  ASSERT_EQ(pks(chats), (std::vector<std::int64_t>{5, 9, 12}));
  EXPECT_EQ(chats[0].folder, "Mom");
  EXPECT_EQ(chats[1].folder, "mom (9)");
  EXPECT_EQ(chats[2].folder, "MOM (12)");
}

// A missing table gives an empty map and no error. A row needs both a jid and a name to count, so
// only the first of the three rows is kept.
TEST(Pushnames, IsEmptyWithoutTheTableAndSkipsIncompleteRows) {
  Store without(IosSchema().without("ZWAPROFILEPUSHNAME"));
  WhatsAppData none = without.open();
  EXPECT_TRUE(pushnames(none).empty());

  Store s;
  s.build.add_pushname("1@s.whatsapp.net", "One");
  s.build.add_row("ZWAPROFILEPUSHNAME", {{"ZJID", "2@s.whatsapp.net"}, {"ZPUSHNAME", nullptr}});
  s.build.add_row("ZWAPROFILEPUSHNAME", {{"ZJID", nullptr}, {"ZPUSHNAME", "Nobody"}});
  WhatsAppData data = s.open();
  EXPECT_EQ(pushnames(data), (NameMap{{"1@s.whatsapp.net", "One"}}));
}

// A store without its chat tables is refused when it is opened (WhatsAppData's own test).
TEST(IosReader, FailsWithTheEnginesErrorWhenRequiredPartsAreMissing) {
  // The message is looked for inside the error's text, so other words may stand around it.
  struct Case {
    std::string omit;
    std::function<void(WhatsAppData&)> read;
    std::string message;
  };
  auto chats = [](WhatsAppData& d) { open_reader(d)->chats(); };
  // A default Chat is enough here: the missing column makes the query itself fail, whatever chat
  // is asked for.
  auto messages = [](WhatsAppData& d) { load_messages(*open_reader(d), Chat{}); };
  std::vector<Case> cases = {
      {"ZWACHATSESSION.ZPARTNERNAME", chats, "no such column: ZPARTNERNAME"},
      {"ZWAMESSAGE.ZTEXT", messages, "no such column: m.ZTEXT"},
      {"ZWAMESSAGE.ZCHATSESSION", messages, "no such column: m.ZCHATSESSION"},
  };
  // The stores are left without rows, so the errors must come from the schema and not from any
  // data.
  for (const Case& c : cases) {
    Store s(IosSchema().without(c.omit));
    WhatsAppData data = s.open();
    try {
      c.read(data);
      // Reached only if the read succeeded; without it, a reader that throws nothing would pass
      // the test.
      ADD_FAILURE() << "read a store without " << c.omit;
    } catch (const DatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(IosReader, HandsAndroidDataToTheAndroidReader) {
  Store s;
  WhatsAppData data = s.open();
  // Changed after the store was opened, so the tables stay those of an iPhone. The choice of
  // reader must follow this field, and open_reader itself must throw, before any chat is read.
  data.platform = DataPlatform::android;
  // An iPhone store has the tables of neither Android layout.
  try {
    open_reader(data);
    ADD_FAILURE() << "read an iPhone store as Android data";
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()), ANDROID_NOT_CHAT_DB);
  }
}

}  // namespace
}  // namespace talvex
