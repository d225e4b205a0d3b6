/*
 * Builds small iPhone message stores and checks the Message records the reader makes of their
 * rows. Each test fills a Store through its builder, opens it once the rows are in, then reads one
 * chat through load_messages or for_each_message. Three tests share the fully filled row of
 * fill_group_message and compare it as a map of texts made by fields. The table-driven tests match
 * results to cases by position, so they depend on the order in which messages come back.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "reading/ios_reader.h"
#include "support/ios_schema_builder.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::IosSchema;
using testing::Row;

using Store = testing::IosTestStore;

// Makes the Chat by hand, so these tests do not depend on how chats are listed. The jid and name
// matter only where the chat itself names the sender; elsewhere they stay empty.
Chat chat_of(std::int64_t pk, ChatKind kind, const std::string& jid = "",
             const std::string& name = "") {
  Chat c;
  c.pk = pk;
  c.kind = kind;
  c.jid = jid;
  c.name = name;
  return c;
}

// A missing number becomes "absent", which no number prints as, so it cannot be mistaken for zero.
// std::to_string keeps six decimals: 1.5 becomes "1.500000", and smaller differences are lost.
std::string text_of(const std::optional<double>& v) { return v ? std::to_string(*v) : "absent"; }

// Every field a reader sets, as text, so that two messages can be compared field by field.
std::map<std::string, std::string> fields(const Message& m) {
  // Optional fields print "absent" when unset, which keeps a missing media_local apart from an
  // empty one. A field that is not listed here is not compared: media_size, media_duration,
  // notice, quote, call, reactions and export_file are checked on their own in the test of a row
  // after a full row.
  return {
      {"pk", std::to_string(m.pk)},
      {"when", m.when ? m.when->format("%Y-%m-%d %H:%M:%S") : "absent"},
      {"unix_time", text_of(m.unix_time)},
      {"from_me", m.from_me ? "1" : "0"},
      {"sender", m.sender},
      {"sender_jid", m.sender_jid},
      {"mtype", std::to_string(m.mtype)},
      {"text", m.text},
      {"kind", std::string(kind_word(m.kind))},
      {"media_local", m.media_local.value_or("absent")},
      {"media_title", m.media_title},
      {"vcard_name", m.vcard_name},
      {"vcard", m.vcard},
      {"lat", text_of(m.lat)},
      {"lon", text_of(m.lon)},
      {"url", m.url},
      {"status", m.status},
      {"starred", m.starred ? "1" : "0"},
      {"event", m.event ? std::to_string(*m.event) : "absent"},
  };
}

// Keeps the order of the list, because the ordering tests compare the keys as a sequence.
std::vector<std::int64_t> message_pks(const std::vector<Message>& messages) {
  std::vector<std::int64_t> out;
  for (const Message& m : messages) out.push_back(m.pk);
  return out;
}

// One incoming group message with every column filled; returns the group's key.
std::int64_t fill_group_message(testing::IosStoreBuilder& b) {
  auto group = b.add_chat({{"ZCONTACTJID", "120363012346789@g.us"}, {"ZSESSIONTYPE", 1}});
  // The member's key and name differ from the message's own ZFROMJID and ZPUSHNAME below, so a
  // test can tell which of the two sources the sender came from.
  auto member = b.add_member({{"ZCHATSESSION", group},
                              {"ZMEMBERJID", "15555550123@s.whatsapp.net"},
                              {"ZCONTACTNAME", "Ana Maria"}});
  auto media = b.add_media({{"ZMEDIALOCALPATH", "Media/a.jpg"},
                            {"ZTITLE", "T"},
                            {"ZVCARDNAME", "V"},
                            {"ZVCARDSTRING", "BEGIN:VCARD"},
                            {"ZLATITUDE", 1.5},
                            {"ZLONGITUDE", 2.5},
                            {"ZMEDIAURL", "https://x"}});
  // The fixed key 40 lets the expected "pk" be written out. ZSORT 1 leaves room for a later row
  // with ZSORT 2. ZISFROMME is not given, and the row is expected to read as incoming.
  b.add_message({{"Z_PK", 40},
                 {"ZCHATSESSION", group},
                 {"ZMESSAGEDATE", 7e8},
                 {"ZTEXT", "hi"},
                 {"ZMESSAGETYPE", 5},
                 {"ZFROMJID", "4915112345@s.whatsapp.net"},
                 {"ZGROUPMEMBER", member},
                 {"ZMEDIAITEM", media},
                 {"ZGROUPEVENTTYPE", 2},
                 {"ZPUSHNAME", "Pushy Name"},
                 {"ZMESSAGESTATUS", 8},
                 {"ZSTARRED", 1},
                 {"ZSORT", 1}});
  return group;
}

// Both sender fields come from the member row here, ahead of the push name and ZFROMJID on the
// message. Type 5 reads as a location and status 8 as read. The stored date counts from Apple's
// epoch, so 700000000 becomes 700000000 + 978307200 = 1678307200 in Unix seconds.
TEST(LoadMessages, ReadsEveryFieldOfAFullRow) {
  Store s;
  auto group = fill_group_message(s.build);
  WhatsAppData data = s.open();
  std::vector<Message> messages = load_messages(*open_reader(data), chat_of(group, ChatKind::group));
  // An assertion that ends the test, since messages[0] below must not be reached with an empty
  // list.
  ASSERT_EQ(messages.size(), 1u);
  std::map<std::string, std::string> expected = {
      {"pk", "40"},
      {"when", "absent"},  // the export shows the time in its zone
      {"unix_time", text_of(7e8 + APPLE_EPOCH_UNIX_SECONDS)},
      {"from_me", "0"},
      {"sender", "Ana Maria"},
      {"sender_jid", "15555550123@s.whatsapp.net"},
      {"mtype", "5"},
      {"text", "hi"},
      {"kind", "location"},
      {"media_local", "Media/a.jpg"},
      {"media_title", "T"},
      {"vcard_name", "V"},
      {"vcard", "BEGIN:VCARD"},
      {"lat", text_of(1.5)},
      {"lon", text_of(2.5)},
      {"url", "https://x"},
      {"status", "read"},
      {"starred", "1"},
      // The store sets ZGROUPEVENTTYPE on ordinary rows too; only notice rows carry it on.
      {"event", "absent"}};
  EXPECT_EQ(fields(messages[0]), expected);
}

// The reader fills one record again for every row: nothing of a full row, nor what the sink set
// on it (as the export sets the file it wrote), may stay in the bare row after it. The sink
// copies, as a sink that keeps messages must.
TEST(LoadMessages, ARowAfterAFullRowHasNothingOfIt) {
  // The reference: the same bare row read from a store where no row comes before it, so nothing
  // can have been left over in the record.
  Store alone;
  auto alone_group = alone.build.add_chat({{"ZCONTACTJID", "120363012346789@g.us"}, {"ZSESSIONTYPE", 1}});
  alone.build.add_message({{"ZCHATSESSION", alone_group}, {"ZMESSAGEDATE", 8e8}, {"ZSORT", 2}});
  WhatsAppData alone_data = alone.open();
  const std::vector<Message> bare =
      load_messages(*open_reader(alone_data), chat_of(alone_group, ChatKind::group));
  ASSERT_EQ(bare.size(), 1u);

  Store s;
  auto group = fill_group_message(s.build);
  // Same group, date and sort key as the reference row. ZSORT 2 puts it after the full row's 1;
  // read the other way round, the test would show nothing.
  auto after = s.build.add_message({{"ZCHATSESSION", group}, {"ZMESSAGEDATE", 8e8}, {"ZSORT", 2}});
  WhatsAppData data = s.open();
  std::vector<Message> copied;
  open_reader(data)->for_each_message(chat_of(group, ChatKind::group), [&](Message& m) {
    // Only the first call finds copied empty, so export_file is set on the full row alone. Writing
    // to m changes the reader's own record, which is what the next row must not inherit.
    if (copied.empty()) m.export_file = "media/a.jpg";
    copied.push_back(m);
  });
  ASSERT_EQ(copied.size(), 2u);
  std::map<std::string, std::string> expected = fields(bare[0]);
  // The row key is the one field in which the two bare rows may differ, because the stores hold
  // different numbers of messages.
  expected["pk"] = std::to_string(after);
  EXPECT_EQ(fields(copied[1]), expected);
  // These fields are not part of the map made by fields, so each must be seen to be empty here.
  EXPECT_FALSE(copied[1].media_size || copied[1].media_duration || copied[1].notice ||
               copied[1].quote || copied[1].call || !copied[1].reactions.empty());
  EXPECT_EQ(copied[1].export_file, "");
  EXPECT_EQ(copied[0].text, "hi") << "the copy of the first row keeps its own text";
}

// A row's media facts come from its item alone: a row without one, one whose item is missing
// from the table and one whose item is blank have none, while an item's values of any storage
// class count, each on its own.
TEST(LoadMessages, TakesMediaFactsOnlyFromAnItemTheRowHas) {
  Store s;
  auto chat = s.build.add_chat({{"ZCONTACTJID", "4915112345@s.whatsapp.net"}, {"ZSESSIONTYPE", 0}});
  auto blank = s.build.add_media({});
  // Each value has a storage class its column does not suggest: text for the size and the
  // latitude, an integer for the title. They must still read as 12, 1.25 and "7".
  auto odd = s.build.add_media({{"ZFILESIZE", "12"}, {"ZTITLE", 7}, {"ZLATITUDE", "1.25"}});
  // In order: no item at all, a key that no media row has, an item with no values, and the odd
  // item. The first three must look the same to the caller.
  struct Case {
    Row item;
    std::string title, lat, size;
  } cases[] = {
      {{}, "", "absent", "absent"},
      {{{"ZMEDIAITEM", 999}}, "", "absent", "absent"},
      {{{"ZMEDIAITEM", blank}}, "", "absent", "absent"},
      {{{"ZMEDIAITEM", odd}}, "7", text_of(1.25), "12"},
  };
  // The date grows by one second per row. No sort key is given, so the date decides the order and
  // message i belongs to case i.
  double date = 7e8;
  for (const Case& c : cases) {
    Row row = c.item;
    row.push_back({"ZCHATSESSION", chat});
    row.push_back({"ZMESSAGEDATE", date++});
    row.push_back({"ZTEXT", "t"});
    s.build.add_message(row);
  }
  WhatsAppData data = s.open();
  std::vector<Message> messages = load_messages(*open_reader(data), chat_of(chat, ChatKind::chat));
  ASSERT_EQ(messages.size(), std::size(cases));
  for (std::size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(messages[i].text, "t");
    EXPECT_EQ(messages[i].media_title, cases[i].title);
    EXPECT_EQ(text_of(messages[i].lat), cases[i].lat);
    EXPECT_EQ(messages[i].media_size ? std::to_string(*messages[i].media_size) : "absent",
              cases[i].size);
    // Holds for the odd item too, because it has no ZMEDIALOCALPATH: the values it does have must
    // not make the path look present.
    EXPECT_FALSE(messages[i].media_local);
  }
}

// The record's buffers are kept from row to row, but not one that a long text made large: a
// thread holds such a text only while its row is handed over.
TEST(LoadMessages, ALongTextsBufferIsNotHeldForTheRowsAfterIt) {
  // A string keeps its capacity when a shorter text is assigned to it, so a reused record would go
  // on holding 200000 bytes unless the reader lets the buffer go.
  Store s;
  auto chat = s.build.add_chat({});
  s.build.add_message({{"ZCHATSESSION", chat}, {"ZSORT", 1}, {"ZTEXT", std::string(200000, 'x')}});
  s.build.add_message({{"ZCHATSESSION", chat}, {"ZSORT", 2}, {"ZTEXT", std::string(40, 'y')}});
  WhatsAppData data = s.open();
  std::vector<std::size_t> held;
  // The capacity is taken inside the sink, on the reader's own record. A copied message would have
  // a buffer of its own and tell nothing about the reader's.
  open_reader(data)->for_each_message(chat_of(chat, ChatKind::chat),
                                      [&](Message& m) { held.push_back(m.text.capacity()); });
  ASSERT_EQ(held.size(), 2u);
  EXPECT_GE(held[0], 200000u);
  // The second text has 40 characters. The limit is loose on purpose: it allows a moderate buffer
  // to be kept and fails only if the large one survives.
  EXPECT_LT(held[1], 100000u);
}

// Reads the same full message from schemas that each lack one column or table. The result must
// equal that of the full schema except for the fields named in the case, so a missing part may
// neither fail the read nor disturb other fields.
TEST(LoadMessages, ReadsStoresThatLackOptionalColumnsAndTables) {
  const std::map<std::string, std::string> no_media = {
      {"media_local", "absent"}, {"media_title", ""}, {"vcard_name", ""}, {"vcard", ""},
      {"lat", "absent"},         {"lon", "absent"},   {"url", ""}};
  // Without the member row or the link to it, the sender falls back to the message's own ZPUSHNAME
  // and ZFROMJID.
  const std::map<std::string, std::string> no_member = {
      {"sender", "Pushy Name"}, {"sender_jid", "4915112345@s.whatsapp.net"}};
  // An empty changed map means that the loss must not show. ZPUSHNAME is such a case because the
  // member's contact name comes first, ZGROUPEVENTTYPE because this is no notice row, and ZSORT
  // because a single row has no order.
  struct Case {
    std::string omit;
    std::map<std::string, std::string> changed;
  } cases[] = {
      {"ZWAMESSAGE.ZGROUPEVENTTYPE", {}},
      {"ZWAMESSAGE.ZPUSHNAME", {}},
      {"ZWAMESSAGE.ZMESSAGESTATUS", {{"status", ""}}},
      {"ZWAMESSAGE.ZSTARRED", {{"starred", "0"}}},
      {"ZWAMESSAGE.ZSORT", {}},
      {"ZWAGROUPMEMBER.ZCONTACTNAME", {{"sender", "Pushy Name"}}},
      {"ZWAGROUPMEMBER.ZMEMBERJID", {{"sender_jid", "4915112345@s.whatsapp.net"}}},
      {"ZWAMEDIAITEM.ZMEDIALOCALPATH", {{"media_local", "absent"}}},
      {"ZWAMEDIAITEM.ZTITLE", {{"media_title", ""}}},
      {"ZWAMEDIAITEM.ZVCARDNAME", {{"vcard_name", ""}}},
      {"ZWAMEDIAITEM.ZVCARDSTRING", {{"vcard", ""}}},
      {"ZWAMEDIAITEM.ZLATITUDE", {{"lat", "absent"}}},
      {"ZWAMEDIAITEM.ZLONGITUDE", {{"lon", "absent"}}},
      {"ZWAMEDIAITEM.ZMEDIAURL", {{"url", ""}}},
      {"ZWAGROUPMEMBER", no_member},
      {"ZWAMESSAGE.ZGROUPMEMBER", no_member},
      {"ZWAMEDIAITEM", no_media},
      {"ZWAMESSAGE.ZMEDIAITEM", no_media},
  };
  Store full;
  auto full_group = fill_group_message(full.build);
  WhatsAppData full_data = full.open();
  // at(0) throws on an empty list, so a failed baseline read fails the test here instead of
  // reading past the end.
  std::map<std::string, std::string> all =
      fields(load_messages(*open_reader(full_data), chat_of(full_group, ChatKind::group)).at(0));

  for (const Case& c : cases) {
    Store s(IosSchema().without(c.omit));
    // The same values are given for every schema, including those for the part left out, so the
    // stores differ in their schema alone.
    auto group = fill_group_message(s.build);
    WhatsAppData data = s.open();
    std::vector<Message> messages = load_messages(*open_reader(data), chat_of(group, ChatKind::group));
    ASSERT_EQ(messages.size(), 1u) << c.omit;
    std::map<std::string, std::string> expected = all;
    // Overwrites the baseline's entries. For a store without ZTITLE, "media_title" goes from "T"
    // to "" and the rest stays.
    for (const auto& [field, value] : c.changed) expected[field] = value;
    EXPECT_EQ(fields(messages[0]), expected) << "without " << c.omit;
  }
}

// d has no sort key and comes first. Then come the rows with key 1: c and e at date 150, in the
// order of their row keys, and b at 900. a is last with key 2, although its date is the earliest.
TEST(LoadMessages, OrdersBySortKeyThenDateThenRowKey) {
  Store s;
  auto chat = s.build.add_chat({});
  auto a = s.build.add_message({{"ZCHATSESSION", chat}, {"ZSORT", 2}, {"ZMESSAGEDATE", 100}});
  auto b = s.build.add_message({{"ZCHATSESSION", chat}, {"ZSORT", 1}, {"ZMESSAGEDATE", 900}});
  auto c = s.build.add_message({{"ZCHATSESSION", chat}, {"ZSORT", 1}, {"ZMESSAGEDATE", 150}});
  auto d = s.build.add_message({{"ZCHATSESSION", chat}, {"ZMESSAGEDATE", 500}});
  auto e = s.build.add_message({{"ZCHATSESSION", chat}, {"ZSORT", 1}, {"ZMESSAGEDATE", 150}});
  // Belongs to another chat key. Its sort key 0 would place it ahead of the rows with keys 1 and 2
  // if the reader did not filter by chat.
  s.build.add_message({{"ZCHATSESSION", chat + 1}, {"ZSORT", 0}});
  WhatsAppData data = s.open();
  EXPECT_EQ(message_pks(load_messages(*open_reader(data), chat_of(chat, ChatKind::chat))),
            (std::vector<std::int64_t>{d, c, e, b, a}));
}

// With the ZSORT column gone, the date leads: c without a date comes first, then 100.5, then 300.
// Integer and real dates are compared as numbers.
TEST(LoadMessages, OrdersByDateWithoutASortKey) {
  Store s(IosSchema().without("ZWAMESSAGE.ZSORT"));
  auto chat = s.build.add_chat({});
  auto a = s.build.add_message({{"ZCHATSESSION", chat}, {"ZMESSAGEDATE", 300}});
  auto b = s.build.add_message({{"ZCHATSESSION", chat}, {"ZMESSAGEDATE", 100.5}});
  auto c = s.build.add_message({{"ZCHATSESSION", chat}});
  WhatsAppData data = s.open();
  EXPECT_EQ(message_pks(load_messages(*open_reader(data), chat_of(chat, ChatKind::chat))),
            (std::vector<std::int64_t>{c, b, a}));
}

// A null type reads as 0 and a real 1.0 as 1. An unknown number such as 99 keeps its code but gets
// the kind "other". The text "photo" gives code 0 and yet "other", not "text", so the kind cannot
// be worked out from mtype alone.
TEST(LoadMessages, MapsTypeCodesToKinds) {
  struct Case {
    testing::SqlValue stored;
    std::int64_t mtype;
    std::string kind;
  } cases[] = {
      {nullptr, 0, "text"},  {0, 0, "text"},      {1, 1, "image"},    {1.0, 1, "image"},
      {7, 7, "link"},        {9, 9, "other"},     {10, 10, "system"}, {13, 13, "call"},
      {14, 14, "deleted"},   {15, 15, "sticker"}, {38, 38, "image"},  {99, 99, "other"},
      {11, 11, "gif"},       {53, 53, "audio"},   {59, 59, "call"},   {8, 8, "document"},
      {"photo", 0, "other"},
  };
  Store s;
  auto chat = s.build.add_chat({});
  // The rows have neither sort key nor date, so the row key decides and they come back in the
  // order of the cases.
  for (const Case& c : cases)
    s.build.add_message({{"ZCHATSESSION", chat}, {"ZMESSAGETYPE", c.stored}});
  WhatsAppData data = s.open();
  std::vector<Message> messages = load_messages(*open_reader(data), chat_of(chat, ChatKind::chat));
  ASSERT_EQ(messages.size(), std::size(cases));
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i].mtype, cases[i].mtype) << "case " << i;
    EXPECT_EQ(kind_word(messages[i].kind), cases[i].kind) << "case " << i;
    // Checks both directions: codes 13 and 59 must carry a call record, and no other kind may have
    // one.
    EXPECT_EQ(messages[i].call.has_value(), messages[i].kind == MessageKind::call) << "case " << i;
  }
}

// Each code is stored once on an incoming and once on an own message, and both must read the same.
// Codes without a word, such as 2 and 7, give an empty status, as null does.
TEST(LoadMessages, MapsStatusCodesOnOwnAndIncomingMessages) {
  struct Case {
    testing::SqlValue stored;
    std::string status;
  } cases[] = {{nullptr, ""},    {0, ""},     {1, "pending"}, {2, ""}, {3, "sent"},
               {4, "delivered"}, {5, "read"}, {6, "played"},  {7, ""}, {8, "read"}};
  Store s;
  auto chat = s.build.add_chat({});
  for (const Case& c : cases)
    for (int from_me : {0, 1})
      s.build.add_message(
          {{"ZCHATSESSION", chat}, {"ZMESSAGESTATUS", c.stored}, {"ZISFROMME", from_me}});
  WhatsAppData data = s.open();
  std::vector<Message> messages = load_messages(*open_reader(data), chat_of(chat, ChatKind::chat));
  ASSERT_EQ(messages.size(), 2 * std::size(cases));
  // Two messages stand for each case, hence i / 2: messages 8 and 9 both belong to case 4, code 3,
  // "sent".
  for (std::size_t i = 0; i < messages.size(); ++i)
    EXPECT_EQ(messages[i].status, cases[i / 2].status) << "message " << i;
}

// Zero is a real date, the Apple epoch itself, and must not read as absent. Text that is no
// number, an empty text, null and a number far out of range such as 1e20 leave unix_time unset,
// while the message itself is still returned.
TEST(LoadMessages, ReadsDatesOfAnyStorageClassAndNeverFailsOnOddOnes) {
  struct Case {
    testing::SqlValue stored;
    std::optional<double> unix_time;
  } cases[] = {
      {700000000, 7e8 + APPLE_EPOCH_UNIX_SECONDS},
      {700000000.5, 700000000.5 + APPLE_EPOCH_UNIX_SECONDS},
      {0, static_cast<double>(APPLE_EPOCH_UNIX_SECONDS)},
      {std::string("yesterday"), std::nullopt},
      {std::string(""), std::nullopt},
      {1e20, std::nullopt},
      {nullptr, std::nullopt},
  };
  Store s;
  auto chat = s.build.add_chat({});
  for (const Case& c : cases)
    s.build.add_message({{"ZCHATSESSION", chat}, {"ZMESSAGEDATE", c.stored}, {"ZSORT", 0}});
  WhatsAppData data = s.open();
  std::vector<Message> messages = load_messages(*open_reader(data), chat_of(chat, ChatKind::chat));
  ASSERT_EQ(messages.size(), std::size(cases));
  // The sort keys are all equal, so the reader orders these rows by their mixed date values.
  // Sorting by row key restores the order of insertion, which the comparison by index needs.
  std::sort(messages.begin(), messages.end(),
            [](const Message& a, const Message& b) { return a.pk < b.pk; });
  for (std::size_t i = 0; i < messages.size(); ++i)
    EXPECT_EQ(messages[i].unix_time, cases[i].unix_time) << "case " << i;
}

// A latitude of 0.0 reads as absent, while the longitude 12.5 beside it is kept: neither value
// decides about the other.
TEST(LoadMessages, KeepsEachCoordinateOnItsOwnAndZeroAsAbsent) {
  Store s;
  auto chat = s.build.add_chat({});
  auto place = s.build.add_media({{"ZLATITUDE", 0.0}, {"ZLONGITUDE", 12.5}});
  s.build.add_message({{"ZCHATSESSION", chat}, {"ZMESSAGETYPE", 5}, {"ZMEDIAITEM", place}});
  s.build.add_message({{"ZCHATSESSION", chat}, {"ZMEDIAITEM", 999}});
  WhatsAppData data = s.open();
  std::vector<Message> messages = load_messages(*open_reader(data), chat_of(chat, ChatKind::chat));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].lat, std::nullopt);
  EXPECT_EQ(messages[0].lon, 12.5);
  EXPECT_EQ(messages[0].media_local, std::nullopt);
  EXPECT_EQ(messages[1].media_local, std::nullopt) << "a link to no media row reads as none";
}

// Covers the sources of a group sender's name from the strongest to none at all. Each case is one
// message with, where given, a member row of its own.
TEST(LoadMessages, NamesSendersByTheSenderRules) {
  struct Case {
    Row message;
    Row member;  // empty: no member row
    std::string sender;
    std::string sender_jid;
  };
  std::vector<Case> cases = {
      {{{"ZISFROMME", 1}, {"ZFROMJID", "15555550123@s.whatsapp.net"}}, {}, "You", ""},
      {{{"ZFROMJID", "15555550123@s.whatsapp.net"}, {"ZPUSHNAME", "Pushy"}},
       {{"ZCONTACTNAME", "Someone Else"}},
       "Sam Lee",
       "15555550123@s.whatsapp.net"},
      {{{"ZFROMJID", "4915112345@s.whatsapp.net"}},
       {{"ZMEMBERJID", ""}, {"ZCONTACTNAME", ""}},
       "Anna Maria",
       "4915112345@s.whatsapp.net"},
      {{{"ZFROMJID", "4915112399@s.whatsapp.net"}, {"ZPUSHNAME", "QUJDRA=="}},
       {{"ZCONTACTNAME", ""}},
       "+4915112399",
       "4915112399@s.whatsapp.net"},
      {{{"ZFROMJID", "98765432100123@lid"}, {"ZPUSHNAME", "Mira K"}},
       {},
       "Mira K",
       "98765432100123@lid"},
      {{{"ZFROMJID", "98765432100123@lid"}}, {}, "Unknown (\u20260123)", "98765432100123@lid"},
      {{}, {}, "Unknown", ""},
  };
  Store s;
  // Its number matches the jid 15555550123 once the plus sign and spaces are ignored, which gives
  // "Sam Lee" in the second case.
  testing::write_contacts_db(s.dir / "ContactsV2.sqlite",
                             {{{"ZFULLNAME", "Sam Lee"}, {"ZPHONENUMBER", "+1 555 555 0123"}}});
  auto group = s.build.add_chat({{"ZSESSIONTYPE", 1}});
  for (const Case& c : cases) {
    Row row = c.message;
    row.emplace_back("ZCHATSESSION", group);
    if (!c.member.empty()) row.emplace_back("ZGROUPMEMBER", s.build.add_member(c.member));
    s.build.add_message(row);
  }
  // The only source of a name for the third case, whose message has no push name and whose member
  // has an empty contact name.
  s.build.add_pushname("4915112345@s.whatsapp.net", "Anna Maria");
  WhatsAppData data = s.open();
  std::vector<Message> messages = load_messages(*open_reader(data), chat_of(group, ChatKind::group));
  ASSERT_EQ(messages.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(messages[i].sender, cases[i].sender) << "case " << i;
    EXPECT_EQ(messages[i].sender_jid, cases[i].sender_jid) << "case " << i;
  }
}

// The chat row in the store has no jid or name, so "Sam" and its jid can only come from the Chat
// passed in. The message's own ZFROMJID and ZPUSHNAME must lose to it, and an own message still
// reads as "You" without a jid.
TEST(LoadMessages, NamesTheOtherSideOfAOneToOneChatByTheChat) {
  Store s;
  auto chat = s.build.add_chat({});
  s.build.add_message(
      {{"ZCHATSESSION", chat}, {"ZFROMJID", "9@s.whatsapp.net"}, {"ZPUSHNAME", "Ignored"}});
  s.build.add_message({{"ZCHATSESSION", chat}, {"ZISFROMME", 1}});
  WhatsAppData data = s.open();
  std::vector<Message> messages =
      load_messages(*open_reader(data), chat_of(chat, ChatKind::chat, "15555550123@s.whatsapp.net", "Sam"));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].sender, "Sam");
  EXPECT_EQ(messages[0].sender_jid, "15555550123@s.whatsapp.net");
  EXPECT_EQ(messages[1].sender, "You");
  EXPECT_EQ(messages[1].sender_jid, "");
}

}  // namespace
}  // namespace talvex
