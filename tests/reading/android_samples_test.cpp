// The reader on real Android databases from ../shared/samples: two empty schemas of 2024 and
// 2025, and a migration database of 2021 whose messages are all in the old table.
#include <gtest/gtest.h>

#include <map>

#include "platform/errors.h"
#include "reading/android_reader.h"
#include "reading/ios_reader.h"
#include "support/android_store_builder.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

fs::path samples() { return fs::path(TALVEX_SHARED_DIR) / "samples"; }

#define REQUIRE_SAMPLE(path) \
  if (!fs::is_regular_file(path)) GTEST_SKIP() << "sample " << (path) << " is absent"

const char* const REAL_SCHEMAS[] = {"msgstore_2024-09.db", "msgstore_2025-03-09.db"};

fs::path real_schema(const char* name) {
  return samples() / "real" / "android-2024-2025-schema" / name;
}

// A private copy of a sample in a working folder, so that nothing is ever written beside it.
struct Copy {
  testing::TempDir dir;
  fs::path db = dir / "msgstore.db";
  explicit Copy(const fs::path& sample) {
    fs::copy_file(sample, db);
    fs::permissions(db, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
  }
  WhatsAppData open() const {
    return WhatsAppData(db, std::make_unique<FolderMedia>(dir.path()), dir.path(),
                        DataPlatform::android);
  }
};

TEST(AndroidSamples, ListsNoChatsOfTheEmptyRealSchemas) {
  for (const char* name : REAL_SCHEMAS) {
    REQUIRE_SAMPLE(real_schema(name));
    Copy copy(real_schema(name));
    WhatsAppData data = copy.open();
    EXPECT_TRUE(open_reader(data)->chats().empty()) << name;
    Chat group;
    group.pk = 1;
    group.kind = ChatKind::group;
    EXPECT_TRUE(load_messages(*open_reader(data), group).empty()) << name;
    EXPECT_TRUE(android_lid_map(data).empty()) << name;
  }
}

TEST(AndroidSamples, ReadsRowsWrittenIntoTheRealSchemasWithTheirLidMapColumns) {
  for (const char* name : REAL_SCHEMAS) {
    SCOPED_TRACE(name);
    REQUIRE_SAMPLE(real_schema(name));
    Copy copy(real_schema(name));
    {
      auto fill = testing::AndroidStoreBuilder::existing(copy.db);
      auto lid = fill.add_chat("98765432100123@lid");
      auto group = fill.add_chat("120363041234566789@g.us", {{"subject", "Team"}}, 1);
      fill.add_lid("98765432100123@lid", "4477001122@s.whatsapp.net");
      fill.add_message({{"chat_row_id", lid},
                        {"timestamp", std::int64_t{1700000000000}},
                        {"text_data", "hello"}});
      auto card = fill.add_message({{"chat_row_id", group},
                                    {"timestamp", std::int64_t{1700000001000}},
                                    {"message_type", std::int64_t{4}},
                                    {"sender_jid_row_id", fill.add_jid("98765432100123@lid")}});
      fill.add_vcard(card, "BEGIN:VCARD\nFN:Sam\nEND:VCARD\n");
      fill.add_vcard(card, "BEGIN:VCARD\nFN:Lee\nEND:VCARD\n");
      auto photo = fill.add_message({{"chat_row_id", group},
                                     {"timestamp", std::int64_t{1700000002000}},
                                     {"from_me", std::int64_t{1}},
                                     {"status", std::int64_t{5}},
                                     {"message_type", std::int64_t{1}}});
      fill.add_media(photo, {{"file_path", "Media/WhatsApp Images/IMG-1.jpg"}});
    }
    WhatsAppData data = copy.open();
    const std::vector<Chat> chats = open_reader(data)->chats();
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_EQ(chats[0].name, "Team");
    EXPECT_EQ(chats[0].count, 2);
    EXPECT_EQ(chats[1].name, "+4477001122");  // by the map's lid_row_id and jid_row_id
    const std::vector<Message> m = load_messages(*open_reader(data), chats[0]);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].sender, "+4477001122");
    EXPECT_EQ(m[0].vcard_name, "Sam");
    EXPECT_EQ(m[1].vcard_name, "Lee");
    EXPECT_EQ(m[1].pk, m[0].pk);
    EXPECT_EQ(m[2].status, "delivered");
    EXPECT_EQ(m[2].media_local, "Media/WhatsApp Images/IMG-1.jpg");
  }
}

// The real migration database: the new tables hold only the placeholder, its ten rows are in
// "messages": the placeholder row and nine status updates (images and videos) from "0".
TEST(AndroidSamples, ReadsTheMigrationSampleFromTheOldTable) {
  const fs::path sample = samples() / "android-crypt" / "msgstore.db";
  REQUIRE_SAMPLE(sample);
  Copy copy(sample);
  WhatsAppData data = copy.open();
  Statement rows = data.conn.prepare("SELECT COUNT(*) FROM messages");
  ASSERT_TRUE(rows.step());
  EXPECT_EQ(rows.get_int(0), 10);
  const std::unique_ptr<ChatReader> reader = open_reader(data);
  // The status feed is never listed, and the placeholder has no chat.
  EXPECT_TRUE(reader->chats().empty());
  Chat feed;
  feed.jid = "status@broadcast";
  feed.kind = ChatKind::broadcast;
  EXPECT_EQ(reader->count_messages(feed), 9);
  const std::vector<Message> m = load_messages(*reader, feed);
  ASSERT_EQ(m.size(), 9u);
  std::map<std::string, int> kinds;
  for (const Message& message : m) {
    ++kinds[std::string(kind_word(message.kind))];
    EXPECT_EQ(message.sender_jid, "0@s.whatsapp.net");
    EXPECT_EQ(message.sender, "+0");
    EXPECT_FALSE(message.from_me);
  }
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"image", 5}, {"video", 4}}));
}

}  // namespace
}  // namespace talvex
