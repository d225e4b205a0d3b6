#include <gtest/gtest.h>

#include "platform/errors.h"
#include "reading/android_reader.h"
#include "support/android_store_builder.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::AndroidSchema;
using testing::Row;

constexpr const char* PERSON = "15550001@s.whatsapp.net";
constexpr const char* GROUP = "120363000000000001@g.us";

// The database shapes that keep their messages in the old "messages" table.
enum class Shape { before_2021, halfway_with_chat_list, halfway_without_chat_list };

AndroidSchema schema_of(Shape shape) {
  AndroidSchema schema = AndroidSchema().with_old_messages_table();
  if (shape == Shape::before_2021) schema.before_2021();
  if (shape == Shape::halfway_without_chat_list) schema.without("chat_list");
  return schema;
}

struct OldStore {
  testing::TempDir dir;
  fs::path work = dir / "work";
  Shape shape;
  testing::AndroidStoreBuilder build;

  explicit OldStore(Shape s) : shape(s), build(work / "msgstore.db", schema_of(s)) {
    // The halfway databases keep the app's placeholder in the new table.
    if (shape != Shape::before_2021)
      build.add_message({{"_id", std::int64_t{1}}, {"chat_row_id", std::int64_t{-1}}});
  }
  void chat(const std::string& jid, const std::string& subject = "") {
    if (shape == Shape::halfway_without_chat_list)
      build.add_chat(jid, {{"subject", subject}}, jid == GROUP ? 1 : 0);
    else
      build.add_row("chat_list", {{"key_remote_jid", jid}, {"subject", subject}});
  }
  WhatsAppData open() {
    build.finish();
    return WhatsAppData(work / "msgstore.db", std::make_unique<FolderMedia>(dir.path()), work,
                        DataPlatform::android);
  }
};

std::int64_t sql_count(WhatsAppData& data, const std::string& jid) {
  Statement st = data.conn.prepare("SELECT COUNT(*) FROM messages WHERE key_remote_jid = ?");
  st.bind(1, jid);
  return st.step() ? st.get_int(0) : -1;
}

TEST(AndroidOldReader, ReadsEveryOldLayoutShape) {
  for (Shape shape :
       {Shape::before_2021, Shape::halfway_with_chat_list, Shape::halfway_without_chat_list}) {
    OldStore s(shape);
    s.chat(PERSON);
    s.chat(GROUP, " Climbing ");
    testing::write_wa_db(s.work / "wa.db",
                         {{{"jid", "15550002@s.whatsapp.net"}, {"display_name", "Bea"}}});
    s.build.add_old_message(PERSON, "hi", {{"timestamp", std::int64_t{1600000000000}}});
    s.build.add_old_message(PERSON, "back",
                            {{"key_from_me", std::int64_t{1}},
                             {"status", std::int64_t{13}},
                             {"timestamp", std::int64_t{1600000001000}}});
    s.build.add_old_message(GROUP, "rope?",
                            {{"remote_resource", "15550002@s.whatsapp.net"},
                             {"timestamp", std::int64_t{1600000002000}}});
    s.build.add_old_message("-1", "");  // the app's placeholder row
    WhatsAppData data = s.open();
    const auto reader = open_reader(data);
    const std::vector<Chat> chats = reader->chats();
    const int n = static_cast<int>(shape);
    ASSERT_EQ(chats.size(), 2u) << n;
    EXPECT_EQ(chats[0].jid, GROUP) << n;  // newest first
    EXPECT_EQ(chats[0].name, "Climbing") << n;
    EXPECT_EQ(chats[0].kind, ChatKind::group) << n;
    EXPECT_EQ(chats[1].kind, ChatKind::chat) << n;
    EXPECT_EQ(chats[1].name, "+15550001") << n;
    for (const Chat& c : chats) {
      EXPECT_EQ(c.count, sql_count(data, c.jid)) << n;
      EXPECT_EQ(reader->count_messages(c), c.count) << n;
    }
    const std::vector<Message> group = load_messages(*reader, chats[0]);
    ASSERT_EQ(group.size(), 1u) << n;
    EXPECT_EQ(group[0].sender, "Bea") << n;
    EXPECT_EQ(group[0].sender_jid, "15550002@s.whatsapp.net") << n;
    const std::vector<Message> person = load_messages(*reader, chats[1]);
    ASSERT_EQ(person.size(), 2u) << n;
    EXPECT_EQ(person[0].text, "hi") << n;
    EXPECT_EQ(person[0].sender, "+15550001") << n;
    EXPECT_EQ(person[1].sender, "You") << n;
    EXPECT_EQ(person[1].status, "read") << n;
  }
}

TEST(AndroidOldReader, ReadsMediaPlacesCardsStarsAndSystemRows) {
  OldStore s(Shape::before_2021);
  s.chat(PERSON);
  auto at = [](std::int64_t i) { return Row{{"timestamp", std::int64_t{1600000000000} + i}}; };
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
  s.build.add_old_message(PERSON, "no place", with(3, {{"latitude", 0.0}, {"longitude", 0.0}}));
  s.build.add_old_message(PERSON, "BEGIN:VCARD\nFN:Amy\nEND:VCARD",
                          with(4, {{"media_wa_type", "4"}, {"media_name", "Amy"}}));
  const auto cards = s.build.add_old_message(PERSON, "", with(5, {{"media_wa_type", "4"}}));
  s.build.add_row("messages_vcards",
                  {{"message_row_id", cards}, {"vcard", "BEGIN:VCARD\nFN:Zed\nEND:VCARD"}});
  s.build.add_row("messages_vcards",
                  {{"message_row_id", cards}, {"vcard", "BEGIN:VCARD\nFN:Max\nEND:VCARD"}});
  s.build.add_old_message(PERSON, "",
                          with(6, {{"status", std::int64_t{6}}, {"media_size", std::int64_t{19}}}));
  s.build.add_old_message(PERSON, "keep", with(7, {{"starred", std::int64_t{1}}}));
  WhatsAppData data = s.open();
  const auto reader = open_reader(data);
  const std::vector<Message> m = load_messages(*reader, reader->chats().at(0));
  ASSERT_EQ(m.size(), 8u);
  EXPECT_EQ(m[0].kind, MessageKind::image);
  EXPECT_EQ(m[0].text, "view");
  EXPECT_EQ(m[0].media_title, "IMG-1.jpg");
  EXPECT_EQ(m[1].kind, MessageKind::location);
  EXPECT_EQ(m[1].lat, 51.5);
  EXPECT_EQ(m[1].lon, -0.1);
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
  EXPECT_FALSE(m[6].starred);
}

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
  EXPECT_EQ(chats[0].count, 2);
}

TEST(AndroidReaderChoice, ReadsTheNewLayoutWhenBothHoldRowsAndRefusesNeither) {
  testing::TempDir dir;
  testing::AndroidStoreBuilder both(dir / "both.db", AndroidSchema().with_old_messages_table());
  both.add_message({{"chat_row_id", both.add_chat(PERSON)},
                    {"text_data", "new"},
                    {"timestamp", std::int64_t{1700000000000}}});
  both.add_row("chat_list", {{"key_remote_jid", "15559999@s.whatsapp.net"}});
  both.add_old_message("15559999@s.whatsapp.net", "old");
  both.finish();
  WhatsAppData data(dir / "both.db", std::make_unique<FolderMedia>(dir.path()), dir.path(),
                    DataPlatform::android);
  const std::vector<Chat> chats = open_reader(data)->chats();
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].jid, PERSON);

  testing::AndroidStoreBuilder none(dir / "none.db",
                                    schema_of(Shape::before_2021).without("messages"));
  none.finish();
  // Opening already refuses it, before any reader is chosen.
  EXPECT_THROW(WhatsAppData(dir / "none.db", std::make_unique<FolderMedia>(dir.path()), dir.path(),
                            DataPlatform::android),
               ChatDatabaseError);
}

TEST(AndroidReader, LeavesOutHiddenChatsHoldingOnlyTheIntroNotice) {
  testing::TempDir dir;
  testing::AndroidStoreBuilder b(dir / "m.db");
  const auto stub = b.add_chat("15550003@s.whatsapp.net", {{"hidden", std::int64_t{1}}});
  b.add_message({{"chat_row_id", stub},
                 {"message_type", std::int64_t{7}},
                 {"timestamp", std::int64_t{1700000000000}}});
  const auto kept = b.add_chat("15550004@s.whatsapp.net", {{"hidden", std::int64_t{1}}});
  b.add_message({{"chat_row_id", kept},
                 {"message_type", std::int64_t{7}},
                 {"timestamp", std::int64_t{1700000000000}}});
  b.add_message(
      {{"chat_row_id", kept}, {"text_data", "real"}, {"timestamp", std::int64_t{1700000001000}}});
  const auto open = b.add_chat("15550005@s.whatsapp.net");
  b.add_message({{"chat_row_id", open},
                 {"message_type", std::int64_t{7}},
                 {"timestamp", std::int64_t{1700000000000}}});
  b.finish();
  WhatsAppData data(dir / "m.db", std::make_unique<FolderMedia>(dir.path()), dir.path(),
                    DataPlatform::android);
  std::vector<std::string> jids;
  for (const Chat& c : open_reader(data)->chats()) jids.push_back(c.jid);
  EXPECT_EQ(jids, (std::vector<std::string>{"15550004@s.whatsapp.net", "15550005@s.whatsapp.net"}));
}

}  // namespace
}  // namespace talvex
