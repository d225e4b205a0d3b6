/*
 * Builds small databases in the old layout, opens them as Android data and compares what the
 * reader returns with the rows written. In most tests a Shape picks the schema, OldStore creates
 * the database with it, the test adds chats and messages, and open() finishes the build and hands
 * over the data. From there the path is open_reader, then chats(), then load_messages for one of
 * those chats. Rows have to be added before open(), since that call ends the building. The tests
 * that compare the old and new layouts drive AndroidStoreBuilder directly.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/errors.h"
#include "reading/android_reader.h"
#include "support/android_store_builder.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::AndroidSchema;
using testing::Row;

// PERSON has no entry in any address book written here, so the expected display name is the number
// itself, "+15550001".
constexpr const char* PERSON = "15550001@s.whatsapp.net";
constexpr const char* GROUP = "120363000000000001@g.us";

// The database shapes that keep their messages in the old "messages" table.
enum class Shape { before_2021, halfway_with_chat_list, halfway_without_chat_list };

// Starts from a schema with both layouts and takes parts away. The later calls change the schema
// in place, so their results can be dropped. halfway_with_chat_list matches neither condition and
// keeps the starting schema as it is.
AndroidSchema schema_of(Shape shape) {
  AndroidSchema schema = AndroidSchema().with_old_messages_table();
  if (shape == Shape::before_2021) schema.before_2021();
  if (shape == Shape::halfway_without_chat_list) schema.without("chat_list");
  return schema;
}

// One database of a given shape in its own folder. The order of the fields matters: work is made
// from dir, and build from work, so dir has to be constructed first and is destroyed last.
struct OldStore {
  testing::TempDir dir;
  fs::path work = dir / "work";
  Shape shape;
  testing::AndroidStoreBuilder build;

  // The placeholder belongs to chat -1, which is no chat added by the tests. It leaves the new
  // table with a row in it, so a reader that picked its layout by "is the new table empty" would
  // choose wrongly for both halfway shapes.
  explicit OldStore(Shape s) : shape(s), build(work / "msgstore.db", schema_of(s)) {
    // The halfway databases keep the app's placeholder in the new table.
    if (shape != Shape::before_2021)
      build.add_message({{"_id", std::int64_t{1}}, {"chat_row_id", std::int64_t{-1}}});
  }
  // Registers a chat where this shape lists its chats: as a chat_list row when that table exists,
  // otherwise through add_chat, with type 1 for GROUP and 0 for anyone else. A new shape without
  // chat_list has to be added to this condition too, or add_row would write to a table that is not
  // there.
  void chat(const std::string& jid, const std::string& subject = "") {
    if (shape == Shape::halfway_without_chat_list)
      build.add_chat(jid, {{"subject", subject}}, jid == GROUP ? 1 : 0);
    else
      build.add_row("chat_list", {{"key_remote_jid", jid}, {"subject", subject}});
  }
  // Call it after the last row is added. The media folder is dir, one level above the database in
  // work, so media paths such as "Media/..." are relative to dir. The result refers to paths
  // inside this store, so the store should outlive it.
  WhatsAppData open() {
    build.finish();
    return WhatsAppData(work / "msgstore.db", std::make_unique<FolderMedia>(dir.path()), work,
                        DataPlatform::android);
  }
};

// Counts the rows of a chat straight from the table, as a yardstick that does not go through the
// reader. The -1 stands for a query without a row and cannot equal a real count, so such a failure
// would show up in the comparison.
std::int64_t sql_count(WhatsAppData& data, const std::string& jid) {
  Statement st = data.conn.prepare("SELECT COUNT(*) FROM messages WHERE key_remote_jid = ?");
  st.bind(1, jid);
  return st.step() ? st.get_int(0) : -1;
}

// Writes the same rows into each shape and expects the same chats and messages back, wherever the
// chat list is kept.
TEST(AndroidOldReader, ReadsEveryOldLayoutShape) {
  for (Shape shape :
       {Shape::before_2021, Shape::halfway_with_chat_list, Shape::halfway_without_chat_list}) {
    OldStore s(shape);
    s.chat(PERSON);
    // The spaces around the subject are there to be trimmed: the name expected below is
    // "Climbing".
    s.chat(GROUP, " Climbing ");
    // Names only the sender of the group message. PERSON is left out on purpose of the later
    // checks, which expect a bare number for that chat.
    testing::write_wa_db(s.work / "wa.db",
                         {{{"jid", "15550002@s.whatsapp.net"}, {"display_name", "Bea"}}});
    // Times are in milliseconds, one second apart. The group message at 1600000002000 is the
    // latest of the three, which puts GROUP before PERSON in the list although it was added
    // second.
    s.build.add_old_message(PERSON, "hi", {{"timestamp", std::int64_t{1600000000000}}});
    // key_from_me 1 makes the sender "You", and status 13 is expected to come out as "read".
    s.build.add_old_message(PERSON, "back",
                            {{"key_from_me", std::int64_t{1}},
                             {"status", std::int64_t{13}},
                             {"timestamp", std::int64_t{1600000001000}}});
    s.build.add_old_message(GROUP, "rope?",
                            {{"remote_resource", "15550002@s.whatsapp.net"},
                             {"timestamp", std::int64_t{1600000002000}}});
    // No chat was registered for "-1", and the check for exactly two chats shows that this row
    // does not create one.
    s.build.add_old_message("-1", "");  // the app's placeholder row
    WhatsAppData data = s.open();
    const auto reader = open_reader(data);
    const std::vector<Chat> chats = reader->chats();
    // Printed with each failure to tell the shapes apart: 0 is before_2021, 1 has the chat list, 2
    // lacks it.
    const int n = static_cast<int>(shape);
    // ASSERT rather than EXPECT, because the lines below index into the vector. A failure here
    // leaves the whole test, so the remaining shapes are not tried.
    ASSERT_EQ(chats.size(), 2u) << n;
    EXPECT_EQ(chats[0].jid, GROUP) << n;  // newest first
    EXPECT_EQ(chats[0].name, "Climbing") << n;
    EXPECT_EQ(chats[0].kind, ChatKind::group) << n;
    EXPECT_EQ(chats[1].kind, ChatKind::chat) << n;
    EXPECT_EQ(chats[1].name, "+15550001") << n;
    for (const Chat& c : chats) {
      // Three counts have to agree: the one in the chat list, the one from plain SQL and the one
      // count_messages gives. For PERSON that is 2, for GROUP 1.
      EXPECT_EQ(c.count, sql_count(data, c.jid)) << n;
      EXPECT_EQ(reader->count_messages(c), c.count) << n;
    }
    const std::vector<Message> group = load_messages(*reader, chats[0]);
    ASSERT_EQ(group.size(), 1u) << n;
    // In a group the sender comes from remote_resource, and the name is then looked up in wa.db.
    EXPECT_EQ(group[0].sender, "Bea") << n;
    EXPECT_EQ(group[0].sender_jid, "15550002@s.whatsapp.net") << n;
    const std::vector<Message> person = load_messages(*reader, chats[1]);
    ASSERT_EQ(person.size(), 2u) << n;
    EXPECT_EQ(person[0].text, "hi") << n;
    // This row has no remote_resource, so the sender of an incoming message in a one-to-one chat
    // is taken from the chat itself.
    EXPECT_EQ(person[0].sender, "+15550001") << n;
    EXPECT_EQ(person[1].sender, "You") << n;
    EXPECT_EQ(person[1].status, "read") << n;
  }
}

// Seven rows, each with another kind of content, are read back as eight messages. The checks go by
// position, so a row added in the middle shifts the indexes after it.
TEST(AndroidOldReader, ReadsMediaPlacesCardsStarsAndSystemRows) {
  OldStore s(Shape::before_2021);
  s.chat(PERSON);
  // Adds i milliseconds to a fixed start, so that the order by time is the order in which the rows
  // are written.
  auto at = [](std::int64_t i) { return Row{{"timestamp", std::int64_t{1600000000000} + i}}; };
  // Puts further columns behind the timestamp, so one list of columns describes one row.
  auto with = [&](std::int64_t i, Row extra) {
    Row row = at(i);
    row.insert(row.end(), extra.begin(), extra.end());
    return row;
  };
  s.build.add_old_message(PERSON, "",
                          with(1, {{"media_wa_type", "1"},
                                   {"media_caption", "view"},
                                   {"media_name", "IMG-1.jpg"},
                                   {"media_size", std::int64_t{2048}}}));
  s.build.add_old_message(
      PERSON, "", with(2, {{"media_wa_type", "5"}, {"latitude", 51.5}, {"longitude", -0.1}}));
  // Both coordinates are zero on an ordinary text row. That has to be read as no location at all,
  // not as a place at 0, 0.
  s.build.add_old_message(PERSON, "no place", with(3, {{"latitude", 0.0}, {"longitude", 0.0}}));
  // Here the card is the text of the row itself. It has to move to vcard and leave text empty, or
  // the raw card would also show up as a message text.
  s.build.add_old_message(PERSON, "BEGIN:VCARD\nFN:Amy\nEND:VCARD",
                          with(4, {{"media_wa_type", "4"}, {"media_name", "Amy"}}));
  // Here the row carries no card, and its two cards lie in messages_vcards, tied to it by the
  // returned row id. Zed is stored before Max, so sorting by name instead of by storage order
  // would fail the checks.
  const auto cards = s.build.add_old_message(PERSON, "", with(5, {{"media_wa_type", "4"}}));
  s.build.add_row("messages_vcards",
                  {{"message_row_id", cards}, {"vcard", "BEGIN:VCARD\nFN:Zed\nEND:VCARD"}});
  s.build.add_row("messages_vcards",
                  {{"message_row_id", cards}, {"vcard", "BEGIN:VCARD\nFN:Max\nEND:VCARD"}});
  // With status 6 the row is a system row, and media_size is then the number of the event, 19,
  // rather than a size in bytes.
  s.build.add_old_message(PERSON, "",
                          with(6, {{"status", std::int64_t{6}}, {"media_size", std::int64_t{19}}}));
  s.build.add_old_message(PERSON, "keep", with(7, {{"starred", std::int64_t{1}}}));
  WhatsAppData data = s.open();
  const auto reader = open_reader(data);
  const std::vector<Message> m = load_messages(*reader, reader->chats().at(0));
  // Seven rows give eight messages, because the row with two cards is returned once for each card.
  ASSERT_EQ(m.size(), 8u);
  EXPECT_EQ(m[0].kind, MessageKind::image);
  EXPECT_EQ(m[0].text, "view");
  EXPECT_EQ(m[0].media_title, "IMG-1.jpg");
  EXPECT_EQ(m[1].kind, MessageKind::location);
  EXPECT_EQ(m[1].lat, 51.5);
  EXPECT_EQ(m[1].lon, -0.1);
  // Checks has_value() and not the number, since a stored zero has to turn into an empty optional.
  EXPECT_FALSE(m[2].lat.has_value());
  EXPECT_FALSE(m[2].lon.has_value());
  EXPECT_EQ(m[3].kind, MessageKind::contact);
  EXPECT_EQ(m[3].vcard, "BEGIN:VCARD\nFN:Amy\nEND:VCARD");
  EXPECT_EQ(m[3].vcard_name, "Amy");
  EXPECT_EQ(m[3].text, "");
  EXPECT_EQ(m[4].pk, m[5].pk);  // one record per card, in the order stored
  EXPECT_EQ(m[4].vcard_name, "Zed");
  EXPECT_EQ(m[5].vcard_name, "Max");
  EXPECT_EQ(m[6].kind, MessageKind::system);
  EXPECT_EQ(m[6].event, 19);
  EXPECT_TRUE(m[7].starred);
  // The row before the starred one must stay without a star, which shows that the flag is read row
  // by row.
  EXPECT_FALSE(m[6].starred);
}

// The message is in the old table while its file is described in the new media table. The two are
// joined by the id of the old row, so a reader that looked only at the columns of "messages" would
// find no path.
TEST(AndroidOldReader, TakesFilesOfAHalfwayDatabaseFromTheNewMediaTable) {
  OldStore s(Shape::halfway_without_chat_list);
  s.chat(PERSON);
  const auto photo = s.build.add_old_message(PERSON, "", {{"media_wa_type", std::int64_t{1}}});
  s.build.add_media(
      photo, {{"file_path", "Media/WhatsApp Images/IMG-2.jpg"}, {"media_name", "IMG-2.jpg"}});
  WhatsAppData data = s.open();
  const auto reader = open_reader(data);
  const std::vector<Message> m = load_messages(*reader, reader->chats().at(0));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].media_local, "Media/WhatsApp Images/IMG-2.jpg");
  EXPECT_EQ(m[0].media_title, "IMG-2.jpg");
}

// Two hidden chats each hold a status 6 row, and one of them also holds a text. Only the chat with
// the text is listed.
TEST(AndroidOldReader, LeavesOutHiddenChatsHoldingOnlyTheIntroNotice) {
  OldStore s(Shape::halfway_without_chat_list);
  s.build.add_chat("15550003@s.whatsapp.net", {{"hidden", std::int64_t{1}}});
  s.build.add_chat("15550004@s.whatsapp.net", {{"hidden", std::int64_t{1}}});
  for (const char* jid : {"15550003@s.whatsapp.net", "15550004@s.whatsapp.net"})
    s.build.add_old_message(jid, "", {{"status", std::int64_t{6}}});
  s.build.add_old_message("15550004@s.whatsapp.net", "real",
                          {{"timestamp", std::int64_t{1600000009000}}});
  WhatsAppData data = s.open();
  const std::vector<Chat> chats = open_reader(data)->chats();
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].jid, "15550004@s.whatsapp.net");
  // The notice decides whether a chat is listed, but it still counts: one notice and one text make
  // 2.
  EXPECT_EQ(chats[0].count, 2);
}

// When both layouts hold real rows, the chats come from the new one alone and are not merged. A
// file without either message table is refused.
TEST(AndroidReaderChoice, ReadsTheNewLayoutWhenBothHoldRowsAndRefusesNeither) {
  testing::TempDir dir;
  testing::AndroidStoreBuilder both(dir / "both.db", AndroidSchema().with_old_messages_table());
  // add_chat runs while the row is being put together, and the id it returns links the message to
  // its chat.
  both.add_message({{"chat_row_id", both.add_chat(PERSON)},
                    {"text_data", "new"},
                    {"timestamp", std::int64_t{1700000000000}}});
  // This chat and its message exist only in the old tables, so the single chat expected below
  // would become two, or the wrong one, if those were read.
  both.add_row("chat_list", {{"key_remote_jid", "15559999@s.whatsapp.net"}});
  both.add_old_message("15559999@s.whatsapp.net", "old");
  both.finish();
  WhatsAppData data(dir / "both.db", std::make_unique<FolderMedia>(dir.path()), dir.path(),
                    DataPlatform::android);
  const std::vector<Chat> chats = open_reader(data)->chats();
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].jid, PERSON);

  // Removes "messages" from the shape that relies on it, so there is no table left to read
  // messages from.
  testing::AndroidStoreBuilder none(dir / "none.db",
                                    schema_of(Shape::before_2021).without("messages"));
  none.finish();
  // Opening already refuses it, before any reader is chosen.
  EXPECT_THROW(WhatsAppData(dir / "none.db", std::make_unique<FolderMedia>(dir.path()), dir.path(),
                            DataPlatform::android),
               ChatDatabaseError);
}

// The rule for hidden chats again, this time in the new layout, where the notice is a message of
// type 7. Being hidden and holding nothing but the notice must both be true before a chat is
// dropped.
TEST(AndroidReader, LeavesOutHiddenChatsHoldingOnlyTheIntroNotice) {
  testing::TempDir dir;
  testing::AndroidStoreBuilder b(dir / "m.db");
  // Hidden and with the notice alone: the one chat of the three that is left out.
  const auto stub = b.add_chat("15550003@s.whatsapp.net", {{"hidden", std::int64_t{1}}});
  b.add_message({{"chat_row_id", stub},
                 {"message_type", std::int64_t{7}},
                 {"timestamp", std::int64_t{1700000000000}}});
  // Hidden as well, but the text added after the notice keeps it in the list.
  const auto kept = b.add_chat("15550004@s.whatsapp.net", {{"hidden", std::int64_t{1}}});
  b.add_message({{"chat_row_id", kept},
                 {"message_type", std::int64_t{7}},
                 {"timestamp", std::int64_t{1700000000000}}});
  b.add_message(
      {{"chat_row_id", kept}, {"text_data", "real"}, {"timestamp", std::int64_t{1700000001000}}});
  // Holds only the notice but is not hidden, so it stays in the list.
  const auto open = b.add_chat("15550005@s.whatsapp.net");
  b.add_message({{"chat_row_id", open},
                 {"message_type", std::int64_t{7}},
                 {"timestamp", std::int64_t{1700000000000}}});
  b.finish();
  WhatsAppData data(dir / "m.db", std::make_unique<FolderMedia>(dir.path()), dir.path(),
                    DataPlatform::android);
  std::vector<std::string> jids;
  for (const Chat& c : open_reader(data)->chats()) jids.push_back(c.jid);
  // The order is part of the check. The kept chat has its text at 1700000001000, one second after
  // the notice of the visible chat, and so comes first.
  EXPECT_EQ(jids, (std::vector<std::string>{"15550004@s.whatsapp.net", "15550005@s.whatsapp.net"}));
}

constexpr const char* BEA = "15550002@s.whatsapp.net";

// The rows of the old layout that say what happened, one of each kind, keyed by what they are.
std::map<std::string, std::int64_t> fill_events(OldStore& s) {
  // Maps a label to the id of its row in "messages". The tests use these ids to look messages up
  // in the result of read_all, whose keys are the same ids.
  std::map<std::string, std::int64_t> ids;
  s.chat(PERSON);
  s.chat(GROUP, "Climbing");
  testing::write_wa_db(s.work / "wa.db", {{{"jid", BEA}, {"display_name", "Bea"}}});
  // Here at counts seconds, so it is multiplied by 1000 for the column: row(5, ...) is stored as
  // 1600000005000 and read back as 1600000005.0.
  auto row = [](std::int64_t at, Row extra) {
    extra.emplace_back("timestamp", std::int64_t{1600000000000} + at * 1000);
    return extra;
  };
  // Builds a system row: the event code goes into media_size and the person concerned into
  // remote_resource.
  auto system = [&](std::int64_t at, std::int64_t code, const char* who) {
    return row(at, {{"status", 6}, {"media_size", code}, {"remote_resource", who}});
  };
  // For code 11 in a group the text is the new subject and remote_resource is the one who acted,
  // so both appear in the notice.
  ids["created"] = s.build.add_old_message(GROUP, "Climbing", system(1, 11, BEA));
  // For code 4 the same column names the member concerned, and the actor is expected to stay
  // empty.
  ids["added"] = s.build.add_old_message(GROUP, "", system(2, 4, BEA));
  // The same code 11 outside a group must not become group_created. It falls back to the general
  // group_event.
  ids["created in 1:1"] = s.build.add_old_message(PERSON, "", system(3, 11, ""));
  // Status 6 alone would make this a notice. Media type "8" turns it into a call, which has no
  // notice, and whose outcome is unknown.
  ids["call"] = s.build.add_old_message(
      PERSON, "", row(4, {{"status", 6}, {"media_wa_type", "8"}, {"media_size", 0}}));
  ids["original"] = s.build.add_old_message(GROUP, "orig",
                                            row(5, {{"key_id", "Q1"}, {"remote_resource", BEA}}));
  // A quoted message is kept as a copy in messages_quotes. The returned id belongs to that table
  // and goes into quoted_row_id. The original is then found through the key "Q1", not through this
  // id.
  const std::int64_t copy = s.build.add_row(
      "messages_quotes",
      {{"key_remote_jid", GROUP}, {"key_id", "Q1"}, {"key_from_me", 0}, {"remote_resource", BEA},
       {"data", "orig"}, {"media_wa_type", "0"}});
  // No message has the key "Q9", so the quote has no target and is filled from the copy alone:
  // "You" from key_from_me, "a view" from the caption, and an image from type "1".
  const std::int64_t lost = s.build.add_row(
      "messages_quotes",
      {{"key_remote_jid", GROUP}, {"key_id", "Q9"}, {"key_from_me", 1}, {"media_wa_type", "1"},
       {"media_caption", "a view"}});
  ids["reply"] = s.build.add_old_message(GROUP, "yes", row(6, {{"quoted_row_id", copy}}));
  ids["reply to lost"] = s.build.add_old_message(GROUP, "what?", row(7, {{"quoted_row_id", lost}}));
  // An ordinary row, so media_size is a size in bytes here and must not be taken for an event
  // code.
  ids["voice"] = s.build.add_old_message(
      PERSON, "", row(8, {{"media_wa_type", "2"}, {"media_size", 4096}, {"media_duration", 7},
                          {"media_mime_type", "audio/ogg; codecs=opus"}}));
  return ids;
}

// Reads the whole database into one map by message id, checking each chat's count on the way. That
// count matches only while each row gives one message. A row with several cards would give more,
// and emplace would keep only the first of them. EXPECT is used because ASSERT cannot be used in a
// function that returns a value.
std::map<std::int64_t, Message> read_all(WhatsAppData& data) {
  std::map<std::int64_t, Message> read;
  const auto reader = open_reader(data);
  for (const Chat& chat : reader->chats()) {
    const std::vector<Message> m = load_messages(*reader, chat);
    EXPECT_EQ(reader->count_messages(chat), std::ssize(m)) << chat.jid;
    for (const Message& x : m) read.emplace(x.pk, x);
  }
  return read;
}

// Runs the rows of fill_events through each shape. Each ASSERT_TRUE on an optional guards the
// dereferences that follow it.
TEST(AndroidOldReader, ReadsNoticesCallsQuotesAndMediaDetailsInEveryShape) {
  for (Shape shape :
       {Shape::before_2021, Shape::halfway_with_chat_list, Shape::halfway_without_chat_list}) {
    SCOPED_TRACE(static_cast<int>(shape));
    OldStore s(shape);
    const auto ids = fill_events(s);
    WhatsAppData data = s.open();
    const auto read = read_all(data);
    const Message& created = read.at(ids.at("created"));
    ASSERT_TRUE(created.notice);
    EXPECT_EQ(created.notice->kind, NoticeKind::group_created);
    EXPECT_EQ(created.notice->actor, "Bea");
    EXPECT_EQ(created.notice->new_value, "Climbing");
    EXPECT_EQ(created.event, 11);
    const Message& added = read.at(ids.at("added"));
    ASSERT_TRUE(added.notice);
    EXPECT_EQ(added.notice->kind, NoticeKind::group_event);
    EXPECT_EQ(added.notice->code, 4);
    EXPECT_EQ(added.notice->member, "Bea");
    EXPECT_EQ(added.notice->actor, "");
    ASSERT_TRUE(read.at(ids.at("created in 1:1")).notice);
    EXPECT_EQ(read.at(ids.at("created in 1:1")).notice->kind, NoticeKind::group_event);
    const Message& call = read.at(ids.at("call"));
    EXPECT_EQ(call.kind, MessageKind::call);
    ASSERT_TRUE(call.call);
    EXPECT_EQ(call.call->outcome, CallOutcome::unknown);
    EXPECT_FALSE(call.notice);
    const Message& reply = read.at(ids.at("reply"));
    ASSERT_TRUE(reply.quote);
    EXPECT_EQ(reply.quote->target_pk, ids.at("original"));
    // The time comes from the original, row 5, and not from the reply, which was sent one second
    // later.
    EXPECT_EQ(reply.quote->target_unix, 1600000005.0);
    EXPECT_EQ(reply.quote->sender, "Bea");
    EXPECT_EQ(reply.quote->text, "orig");
    const Message& lost = read.at(ids.at("reply to lost"));
    ASSERT_TRUE(lost.quote);
    EXPECT_FALSE(lost.quote->target_pk);
    EXPECT_EQ(lost.quote->sender, "You");
    EXPECT_EQ(lost.quote->text, "a view");
    EXPECT_EQ(lost.quote->kind, MessageKind::image);
    EXPECT_FALSE(read.at(ids.at("original")).quote);
    const Message& voice = read.at(ids.at("voice"));
    EXPECT_EQ(voice.media_size, 4096);
    EXPECT_EQ(voice.media_duration, 7.0);
    EXPECT_EQ(voice.media_mime, "audio/ogg; codecs=opus");
    EXPECT_FALSE(voice.event);
  }
}

// In a halfway database calls are kept in their own log. They have to be woven into the messages
// of the chat with the same jid, ordered by time. before_2021 is left out because the test needs
// the call log of the newer schema.
TEST(AndroidOldReader, PlacesTheCallLogOfAHalfwayDatabaseInItsChatsByTime) {
  for (Shape shape : {Shape::halfway_with_chat_list, Shape::halfway_without_chat_list}) {
    SCOPED_TRACE(static_cast<int>(shape));
    OldStore s(shape);
    s.chat(PERSON);
    s.build.add_old_message(PERSON, "one", {{"timestamp", std::int64_t{1600000001000}}});
    s.build.add_old_message(PERSON, "two", {{"timestamp", std::int64_t{1600000003000}}});
    // The time lies between "one" and "two", so the call has to land at index 1.
    const std::int64_t call = s.build.add_call({{"jid_row_id", s.build.add_jid(PERSON)},
                                                {"from_me", 1},
                                                {"timestamp", std::int64_t{1600000002000}},
                                                {"video_call", 1},
                                                {"duration", 91},
                                                {"call_result", 5}});
    // A call with someone who has no chat here, at the very same time. It must not slip into the
    // chat of PERSON, which would raise the count from 3 to 4.
    s.build.add_call({{"jid_row_id", s.build.add_jid("15557777@s.whatsapp.net")},
                      {"timestamp", std::int64_t{1600000002000}}});
    WhatsAppData data = s.open();
    const auto reader = open_reader(data);
    const Chat chat = reader->chats().at(0);
    const std::vector<Message> m = load_messages(*reader, chat);
    EXPECT_EQ(reader->count_messages(chat), 3);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].text, "one");
    // Calls from the log get the negated log id, which keeps them apart from message rows, whose
    // ids are positive.
    EXPECT_EQ(m[1].pk, -call);
    EXPECT_EQ(m[1].kind, MessageKind::call);
    EXPECT_TRUE(m[1].from_me);
    ASSERT_TRUE(m[1].call);
    EXPECT_TRUE(m[1].call->video);
    EXPECT_EQ(m[1].call->duration, 91.0);
    EXPECT_EQ(m[1].call->outcome, CallOutcome::answered);
    EXPECT_EQ(m[2].text, "two");
  }
}

// When a row names no file, its path can be found inside a serialized file object in thumb_image.
// The four rows cover one that is accepted and three that must give no path.
TEST(AndroidOldReader, TakesAFileWithoutAPathFromItsSerializedThumbImage) {
  OldStore s(Shape::before_2021);
  s.chat(PERSON);
  const std::string phone = "/storage/emulated/0/WhatsApp/Media/";
  // Media type, stored bytes, expected path. The accepted path is cut down to the part from
  // "Media/" on. No path is expected when it climbs out with "..", when the row is of type "0", or
  // when the bytes are not a serialized object.
  const std::tuple<const char*, std::string, std::optional<std::string>> rows[] = {
      {"1", testing::serialized_file(phone + "WhatsApp Images/IMG-1.jpg"),
       "Media/WhatsApp Images/IMG-1.jpg"},
      {"2", testing::serialized_file(phone + "../../../etc/passwd"), std::nullopt},
      {"0", testing::serialized_file(phone + "WhatsApp Images/IMG-2.jpg"), std::nullopt},
      {"3", "not serialized", std::nullopt},
  };
  // No timestamp is given, so the comparison by index below relies on the rows coming back in the
  // order they are added.
  for (const auto& [type, thumb, path] : rows)
    s.build.add_old_message(PERSON, "", {{"media_wa_type", type}, {"thumb_image", thumb}});
  WhatsAppData data = s.open();
  const auto reader = open_reader(data);
  const std::vector<Message> m = load_messages(*reader, reader->chats().at(0));
  ASSERT_EQ(m.size(), std::size(rows));
  for (std::size_t i = 0; i < m.size(); ++i)
    EXPECT_EQ(m[i].media_local, std::get<2>(rows[i])) << i;
}

}  // namespace
}  // namespace talvex
