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

// TALVEX_SHARED_DIR has to be defined by the build as the path of the shared folder.
fs::path samples() { return fs::path(TALVEX_SHARED_DIR) / "samples"; }

// A macro and not a function, because GTEST_SKIP returns from the function it stands in. Inside a
// loop it therefore ends the whole test, including the names still to come.
#define REQUIRE_SAMPLE(path) \
  if (!fs::is_regular_file(path)) GTEST_SKIP() << "sample " << (path) << " is absent"

// File names only. real_schema() puts the folder in front of them.
const char* const REAL_SCHEMAS[] = {"msgstore_2024-09.db", "msgstore_2025-03-09.db"};

fs::path real_schema(const char* name) {
  return samples() / "real" / "android-2024-2025-schema" / name;
}

// A private copy of a sample in a working folder, so that nothing is ever written beside it.
struct Copy {
  // db is built from dir, so dir has to stay the first field.
  testing::TempDir dir;
  fs::path db = dir / "msgstore.db";
  // copy_file takes over the permissions of the sample. Write permission is added for the owner,
  // because a copy of a read-only sample could otherwise not be filled by the builder.
  explicit Copy(const fs::path& sample) {
    fs::copy_file(sample, db);
    fs::permissions(db, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
  }
  // Opens the copy as it is at that moment, so a test that fills it has to do so first.
  WhatsAppData open() const {
    return WhatsAppData(db, std::make_unique<FolderMedia>(dir.path()), dir.path(),
                        DataPlatform::android);
  }
};

// Runs the queries against the real tables while they hold no rows. A table or column the reader
// expects but the schema lacks would already fail here.
TEST(AndroidSamples, ListsNoChatsOfTheEmptyRealSchemas) {
  for (const char* name : REAL_SCHEMAS) {
    REQUIRE_SAMPLE(real_schema(name));
    Copy copy(real_schema(name));
    WhatsAppData data = copy.open();
    EXPECT_TRUE(open_reader(data)->chats().empty()) << name;
    // There is no chat to take from the list, so one is made by hand. It only has to send the
    // message queries of a group through the schema, with no rows to be found.
    Chat group;
    group.pk = 1;
    group.kind = ChatKind::group;
    EXPECT_TRUE(load_messages(*open_reader(data), group).empty()) << name;
    EXPECT_TRUE(android_lid_map(data).empty()) << name;
  }
}

// Fills a copy of each real schema with two chats and reads them back, which tests both the
// builder and the reader against those tables.
TEST(AndroidSamples, ReadsRowsWrittenIntoTheRealSchemasWithTheirLidMapColumns) {
  for (const char* name : REAL_SCHEMAS) {
    SCOPED_TRACE(name);
    REQUIRE_SAMPLE(real_schema(name));
    Copy copy(real_schema(name));
    {
      // The builder lives only in this block, so it is gone before the copy is opened for reading.
      auto fill = testing::AndroidStoreBuilder::existing(copy.db);
      auto lid = fill.add_chat("98765432100123@lid");
      auto group = fill.add_chat("120363041234566789@g.us", {{"subject", "Team"}}, 1);
      fill.add_lid("98765432100123@lid", "4477001122@s.whatsapp.net");
      fill.add_message({{"chat_row_id", lid},
                        {"timestamp", std::int64_t{1700000000000}},
                        {"text_data", "hello"}});
      // The sender is given by lid, so the number expected as the sender's name can only come from
      // the lid map filled above.
      auto card = fill.add_message({{"chat_row_id", group},
                                    {"timestamp", std::int64_t{1700000001000}},
                                    {"message_type", std::int64_t{4}},
                                    {"sender_jid_row_id", fill.add_jid("98765432100123@lid")}});
      // Two cards on one message: it is read as two messages with the same pk, Sam before Lee.
      fill.add_vcard(card, "BEGIN:VCARD\nFN:Sam\nEND:VCARD\n");
      fill.add_vcard(card, "BEGIN:VCARD\nFN:Lee\nEND:VCARD\n");
      // Status 5 on an outgoing message is expected to read as "delivered".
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
    // The count is of rows, a card message and a photo, while loading the chat gives 3 messages
    // because the first row is split by card.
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

// Every side table the reader joins, filled in the real schemas, so that each of its queries
// meets the tables and columns that the app really makes.
TEST(AndroidSamples, ReadsTheExtrasWrittenIntoTheRealSchemas) {
  for (const char* name : REAL_SCHEMAS) {
    SCOPED_TRACE(name);
    REQUIRE_SAMPLE(real_schema(name));
    Copy copy(real_schema(name));
    constexpr std::int64_t T = 1700000000000;
    // Declared outside the block because the ids are made inside it, and the checks after it still
    // need the id of the original.
    std::int64_t original = 0, reply = 0, notice = 0, call = 0, poll = 0;
    {
      auto b = testing::AndroidStoreBuilder::existing(copy.db);
      const auto group = b.add_chat("120363041234566789@g.us", {{"subject", "Team"}}, 1);
      const auto lina = b.add_jid("4477001122@s.whatsapp.net");
      // Adds the chat and the time to each row. The offsets rise from 0 to 7000 milliseconds, so
      // the messages come back in the order written here, and m[0] to m[6] follow it.
      auto message = [&](std::int64_t at, testing::Row extra) {
        extra.insert(extra.end(), {{"chat_row_id", group}, {"timestamp", T + at}});
        return b.add_message(extra);
      };
      // A notice is spread over three tables: the message itself, its action, which becomes the
      // code 12, and the person concerned, who becomes the member.
      notice =
          message(0, {{"message_type", 7}, {"text_data", "Team"}, {"sender_jid_row_id", lina}});
      b.add_row("message_system", {{"message_row_id", notice}, {"action_type", 12}});
      b.add_row("message_system_chat_participant",
                {{"message_row_id", notice}, {"user_jid_row_id", lina}});
      original = message(1000, {{"text_data", "@4477001122 hi"}, {"sender_jid_row_id", lina}});
      b.add_row("message_mentions", {{"message_row_id", original}, {"jid_row_id", lina}});
      // Records the key the message had before it was edited. The quote further down refers to
      // "OLDKEY", so its target can only be found through this row.
      b.add_row("message_edit_info", {{"message_row_id", original},
                                      {"original_key_id", "OLDKEY"},
                                      {"edited_timestamp", T + 1500},
                                      {"sender_timestamp", T + 1500}});
      // A reaction belongs to the message it was given to. It is read into that message's list,
      // with "You" for from_me 1, and is not a message of its own.
      b.add_reaction(original, "\xF0\x9F\x91\x8D", T + 2000,
                     {{"chat_row_id", group}, {"from_me", 1}});
      reply = message(3000, {{"from_me", 1}, {"text_data", "yes"}});
      // Keeps the quoted text along with the old key, and the check on target_pk makes sure that
      // the key leads back to the edited message.
      b.add_row("message_quoted", {{"message_row_id", reply},
                                   {"chat_row_id", group},
                                   {"parent_message_chat_row_id", group},
                                   {"from_me", 0},
                                   {"sender_jid_row_id", lina},
                                   {"key_id", "OLDKEY"},
                                   {"text_data", "hi"}});
      // This call has both a message and a log entry, and the id passed to add_call links the two.
      // They must come out as one message, or the total would be 8 instead of 7.
      call = message(4000, {{"message_type", 90}, {"from_me", 1}});
      const auto log = b.add_call({{"jid_row_id", lina},
                                   {"from_me", 1},
                                   {"timestamp", T + 4000},
                                   {"video_call", 1},
                                   {"duration", 61},
                                   {"call_result", 5},
                                   {"group_jid_row_id", b.add_jid("120363041234566789@g.us")}},
                                  call);
      b.add_row("call_log_participant_v2", {{"call_log_row_id", log}, {"jid_row_id", lina}});
      poll = message(5000, {{"message_type", 46}, {"text_data", "When?"}});
      b.add_row("message_poll", {{"message_row_id", poll}, {"selectable_options_count", 1}});
      // The option's id is kept because the vote refers to it and not to the position of the
      // option.
      const auto option =
          b.add_row("message_poll_option",
                    {{"message_row_id", poll}, {"option_name", "Now"}, {"vote_total", 1}});
      // A vote takes two rows: the add-on says who voted on which poll, and the row after it says
      // which option was chosen. Both are needed to name the voter under "Now".
      const auto vote = b.add_add_on(poll, {{"chat_row_id", group}, {"sender_jid_row_id", lina}});
      b.add_row("message_add_on_poll_vote_selected_option",
                {{"message_add_on_row_id", vote}, {"message_poll_option_id", option}});
      const auto gone = message(6000, {{"message_type", 15}});
      b.add_row("message_revoked", {{"message_row_id", gone}, {"revoked_key_id", "X"}});
      // The photo is marked as view-once by a row in a table of its own, while its size and type
      // come from the media table, so both joins are checked on one message.
      const auto photo = message(7000, {{"message_type", 1}});
      b.add_row("message_view_once_media", {{"message_row_id", photo}, {"state", 0}});
      b.add_media(photo, {{"file_size", 2048}, {"mime_type", "image/jpeg"}});
    }
    WhatsAppData data = copy.open();
    const auto reader = open_reader(data);
    const Chat chat = reader->chats().at(0);
    const std::vector<Message> m = load_messages(*reader, chat);
    // Seven calls of message() give seven messages. The reaction, the vote and the quoted copy
    // must not add any.
    ASSERT_EQ(m.size(), 7u);
    EXPECT_EQ(reader->count_messages(chat), 7);
    ASSERT_TRUE(m[0].notice);
    EXPECT_EQ(m[0].notice->code, 12);
    EXPECT_EQ(m[0].notice->member, "+4477001122");
    EXPECT_TRUE(m[1].edited);
    ASSERT_EQ(m[1].reactions.size(), 1u);
    EXPECT_EQ(m[1].reactions[0].who, "You");
    EXPECT_EQ(m[1].mentions.size(), 1u);
    ASSERT_TRUE(m[2].quote);
    EXPECT_EQ(m[2].quote->target_pk, original);  // by the key it had before the edit
    ASSERT_TRUE(m[3].call);
    EXPECT_TRUE(m[3].call->group);
    EXPECT_EQ(m[3].call->participants, std::vector<std::string>{"+4477001122"});
    ASSERT_TRUE(m[4].poll);
    ASSERT_EQ(m[4].poll->options.size(), 1u);
    EXPECT_EQ(m[4].poll->options[0].voters, std::vector<std::string>{"+4477001122"});
    EXPECT_EQ(m[5].kind, MessageKind::deleted);
    EXPECT_TRUE(m[6].view_once);
    EXPECT_EQ(m[6].media_size, 2048);
    EXPECT_EQ(m[6].media_mime, "image/jpeg");
  }
}

// The real migration database: the new tables hold only the placeholder, its ten rows are in
// "messages": the placeholder row and nine status updates (images and videos) from "0".
TEST(AndroidSamples, ReadsTheMigrationSampleFromTheOldTable) {
  // Reads messages through the old table of a real file and compares them with its own columns.
  const fs::path sample = samples() / "android-crypt" / "msgstore.db";
  REQUIRE_SAMPLE(sample);
  Copy copy(sample);
  WhatsAppData data = copy.open();
  // Confirms the content of the sample first, so that a different file fails here and not in the
  // later checks.
  Statement rows = data.conn.prepare("SELECT COUNT(*) FROM messages");
  ASSERT_TRUE(rows.step());
  EXPECT_EQ(rows.get_int(0), 10);
  const std::unique_ptr<ChatReader> reader = open_reader(data);
  // The status feed is never listed, and the placeholder has no chat.
  EXPECT_TRUE(reader->chats().empty());
  // As the feed is not in the list, the chat is made by hand. Only the jid and the kind are set,
  // which is enough because the old table finds its messages by jid.
  Chat feed;
  feed.jid = "status@broadcast";
  feed.kind = ChatKind::broadcast;
  // Nine of the ten rows, since the placeholder does not belong to the feed.
  EXPECT_EQ(reader->count_messages(feed), 9);
  const std::vector<Message> m = load_messages(*reader, feed);
  ASSERT_EQ(m.size(), 9u);
  // Tallies the kinds by word, so a single comparison covers both the numbers and the absence of
  // any other kind.
  std::map<std::string, int> kinds;
  for (const Message& message : m) {
    ++kinds[std::string(kind_word(message.kind))];
    EXPECT_EQ(message.sender_jid, "0@s.whatsapp.net");
    EXPECT_EQ(message.sender, "+0");
    EXPECT_FALSE(message.from_me);
  }
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"image", 5}, {"video", 4}}));
  // One statement serves all the messages. It reads the raw columns, so the values from the reader
  // are checked against the file itself and not against numbers copied into the test.
  Statement media =
      data.conn.prepare("SELECT media_size, media_mime_type FROM messages WHERE _id = ?");
  for (const Message& message : m) {
    // A statement that has been stepped must be reset before SQLite accepts a new value for its
    // parameter.
    media.reset();
    media.bind(1, message.pk);
    ASSERT_TRUE(media.step());
    EXPECT_EQ(message.media_size, media.get_int(0));
    EXPECT_EQ(message.media_mime, media.get_text(1));
    EXPECT_FALSE(message.media_duration);  // stored as 0
    EXPECT_FALSE(message.notice);
    EXPECT_FALSE(message.quote);
    EXPECT_FALSE(message.call);
  }
}

}  // namespace
}  // namespace talvex
