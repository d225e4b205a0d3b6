// The reader on real stores from public test devices. Only counts and shapes are checked, never
// what the messages say.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "opening/open_source.h"
#include "reading/ios_reader.h"
#include "sources/apps.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

const fs::path REAL = fs::path(TALVEX_SHARED_DIR) / "samples" / "real";

WhatsAppData open_copy(const fs::path& db, const fs::path& work) {
  Source source;
  source.kind = SourceKind::db;
  source.path = db;
  return open_source(source, std::nullopt, work, {});
}

// Every chat's messages: as many as its count, of known kinds, named senders.
std::int64_t check_messages(WhatsAppData& data, const std::vector<Chat>& chats) {
  const std::unique_ptr<ChatReader> reader = open_reader(data);
  std::int64_t total = 0;
  for (const Chat& chat : chats) {
    std::vector<Message> messages = load_messages(*reader, chat);
    EXPECT_EQ(static_cast<std::int64_t>(messages.size()), chat.count) << chat.pk;
    for (const Message& m : messages) {
      EXPECT_NE(m.kind, MessageKind::other) << m.mtype;
      EXPECT_TRUE(m.when.has_value()) << "message " << m.pk;
      EXPECT_FALSE(m.sender.empty());
      EXPECT_FALSE(matches_b64_junk(m.sender)) << "a token stands as a sender name";
      if (m.from_me) {
        EXPECT_EQ(m.sender, "You");
      } else if (chat.kind == ChatKind::chat) {
        EXPECT_EQ(m.sender, chat.name);
      }
    }
    total += static_cast<std::int64_t>(messages.size());
  }
  return total;
}

void check_chat_names(const std::vector<Chat>& chats) {
  std::set<std::string> folders;
  for (const Chat& chat : chats) {
    EXPECT_FALSE(chat.name.empty());
    EXPECT_FALSE(matches_jid_re(chat.name)) << "a bare JID stands as a chat name";
    EXPECT_TRUE(folders.insert(unicode_lower(chat.folder)).second) << chat.folder;
  }
}

TEST(IosSamples, ReadsTheIos15Store) {
  fs::path sample = REAL / "ios15-chatstorage";
  if (!fs::is_directory(sample)) GTEST_SKIP() << "no sample folder " << sample;
  testing::TempDir dir;
  fs::create_directories(dir / "src");
  for (const char* name : {"ChatStorage.sqlite", "ContactsV2.sqlite"})
    fs::copy_file(sample / name, dir / "src" / name);
  WhatsAppData data = open_copy(dir / "src" / "ChatStorage.sqlite", dir / "work");

  EXPECT_FALSE(data.contacts.empty());
  for (const auto& [jid, name] : data.contacts) {
    EXPECT_NE(jid.find('@'), std::string::npos);
    EXPECT_FALSE(name.empty());
  }
  std::vector<Chat> chats = open_reader(data)->chats();
  ASSERT_EQ(chats.size(), 5u);
  EXPECT_EQ(
      std::count_if(chats.begin(), chats.end(), [](const Chat& c) { return c.kind == ChatKind::group; }),
      4);
  for (std::size_t i = 1; i < chats.size(); ++i)
    EXPECT_GE(chats[i - 1].last_date, chats[i].last_date) << "newest first";
  check_chat_names(chats);
  EXPECT_EQ(check_messages(data, chats), 32);
  data.close();
}

// The stored name of a file of the WhatsApp domain, from the backup's manifest.
std::optional<std::string> file_id(const fs::path& backup, const std::string& relative_path) {
  Database manifest = Database::open_immutable(backup / "Manifest.db");
  Statement st = manifest.prepare(
      "SELECT fileID FROM Files WHERE domain = ? AND relativePath = ? AND flags = 1");
  st.bind(1, app_domain("whatsapp")).bind(2, relative_path);
  if (!st.step()) return std::nullopt;
  return st.get_text(0);
}

TEST(IosSamples, ReadsTheStandInStoresOfAnIos14Backup) {
  fs::path backup = REAL / "ios14-backup-standins";
  if (!fs::is_directory(backup)) GTEST_SKIP() << "no sample folder " << backup;
  testing::TempDir dir;
  fs::create_directories(dir / "src");
  for (const char* name : {"ChatStorage.sqlite", "ContactsV2.sqlite"}) {
    std::optional<std::string> id = file_id(backup, name);
    ASSERT_TRUE(id) << name << " is not in the manifest";
    fs::copy_file(backup / id->substr(0, 2) / *id, dir / "src" / name);
  }
  WhatsAppData data = open_copy(dir / "src" / "ChatStorage.sqlite", dir / "work");
  EXPECT_FALSE(data.contacts.empty());

  std::vector<Chat> chats = open_reader(data)->chats();
  ASSERT_EQ(chats.size(), 2u);
  std::multiset<std::string> kinds;
  for (const Chat& c : chats) kinds.insert(std::string(chat_kind_word(c.kind)));
  EXPECT_EQ(kinds, (std::multiset<std::string>{"chat", "group"}));
  check_chat_names(chats);
  EXPECT_EQ(check_messages(data, chats), 3);
  data.close();
}

}  // namespace
}  // namespace talvex
