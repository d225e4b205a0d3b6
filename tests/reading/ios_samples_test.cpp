// The reader on real stores from public test devices. Only counts and shapes are checked, never
// what the messages say.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "opening/open_source.h"
#include "platform/text.h"
#include "reading/ios_reader.h"
#include "sources/apps.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

// The root of the sample folders. Tests look for their own subfolder under it and skip, not fail,
// when it is absent.
const fs::path REAL = fs::path(TALVEX_SHARED_DIR) / "samples" / "real";

// Opens a bare database file with no second argument value and with work as the folder for what
// opening produces; the calls test below finds its history file there.
WhatsAppData open_copy(const fs::path& db, const fs::path& work) {
  Source source;
  source.kind = SourceKind::db;
  source.path = db;
  return open_source(source, std::nullopt, work, {});
}

// Every chat's messages: as many as its count, of known kinds, named senders.
std::int64_t check_messages(WhatsAppData& data, const std::vector<Chat>& chats) {
  // Works on a reader of its own, apart from the one that listed the chats. The checks are EXPECTs
  // because ASSERT macros return without a value and so cannot stand in a function that returns
  // the total.
  const std::unique_ptr<ChatReader> reader = open_reader(data);
  std::int64_t total = 0;
  for (const Chat& chat : chats) {
    std::vector<Message> messages = load_messages(*reader, chat);
    EXPECT_EQ(static_cast<std::int64_t>(messages.size()), reader->count_messages(chat)) << chat.pk;
    for (const Message& m : messages) {
      EXPECT_NE(m.kind, MessageKind::other) << m.mtype;
      EXPECT_TRUE(m.unix_time.has_value()) << "message " << m.pk;
      EXPECT_FALSE(m.sender.empty());
      EXPECT_FALSE(matches_b64_junk(m.sender)) << "a token stands as a sender name";
      // In a group, another person's sender is held only to the checks above, since the chat's
      // name is the group's and not the writer's.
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
    // insert reports false for a name already in the set. Folders are compared in lower case
    // because two that differ only in case would be one folder on a file system that ignores case.
    EXPECT_TRUE(folders.insert(unicode_lower(chat.folder)).second) << chat.folder;
  }
}

TEST(IosSamples, ReadsTheIos15Store) {
  fs::path sample = REAL / "ios15-chatstorage";
  if (!fs::is_directory(sample)) GTEST_SKIP() << "no sample folder " << sample;
  testing::TempDir dir;
  fs::create_directories(dir / "src");
  // The contacts store must lie beside the chat store under its usual name. The call history is
  // left out on purpose, so this test sees 32 messages where the tests with calls see 36. A
  // missing file makes copy_file throw, which fails the test.
  for (const char* name : {"ChatStorage.sqlite", "ContactsV2.sqlite"})
    fs::copy_file(sample / name, dir / "src" / name);
  WhatsAppData data = open_copy(dir / "src" / "ChatStorage.sqlite", dir / "work");

  EXPECT_TRUE(data.call_history.empty());
  EXPECT_FALSE(data.contacts.empty());
  for (const auto& [jid, name] : data.contacts) {
    EXPECT_NE(jid.find('@'), std::string::npos);
    EXPECT_FALSE(name.empty());
  }
  // The reader is a temporary that is gone after this statement; the vector of chats outlives it
  // and is used with a fresh reader in check_messages.
  std::vector<Chat> chats = open_reader(data)->chats();
  ASSERT_EQ(chats.size(), 5u);
  EXPECT_EQ(
      std::count_if(chats.begin(), chats.end(), [](const Chat& c) { return c.kind == ChatKind::group; }),
      4);
  // Compares neighbours from the second chat on; equal dates pass.
  for (std::size_t i = 1; i < chats.size(); ++i)
    EXPECT_GE(chats[i - 1].last_date, chats[i].last_date) << "newest first";
  check_chat_names(chats);
  EXPECT_EQ(check_messages(data, chats), 32);
  data.close();
}

// The iPhone sample opened with its call history beside it, as a loose store's folder holds it.
struct Ios15Sample {
  // Members are destroyed in reverse order: the reader goes before the data it was opened on, and
  // the folder holding their files goes last. Keep this order when adding members.
  testing::TempDir dir;
  fs::path sample = REAL / "ios15-chatstorage";
  std::optional<WhatsAppData> data;
  std::unique_ptr<ChatReader> reader;
  std::vector<Chat> chats;

  // Must be called, and return true, before the other members are used: until then data is empty
  // and reader is null. False means that the sample folder is absent; a failed copy throws
  // instead.
  bool open() {
    if (!fs::is_directory(sample)) return false;
    fs::create_directories(dir / "src");
    for (const char* name : {"ChatStorage.sqlite", "ContactsV2.sqlite", "CallHistory.sqlite"})
      fs::copy_file(sample / name, dir / "src" / name);
    data.emplace(open_copy(dir / "src" / "ChatStorage.sqlite", dir / "work"));
    reader = open_reader(*data);
    chats = reader->chats();
    return true;
  }
  // The pk must belong to a loaded chat, as the search result is dereferenced without a check for
  // the end.
  const Chat& chat(std::int64_t pk) const {
    return *std::find_if(chats.begin(), chats.end(), [&](const Chat& c) { return c.pk == pk; });
  }
  // Opens the sample itself and not the working copy, so that expected values come from the raw
  // rows and not through the reader under test.
  Database store() const { return Database::open_immutable(sample / "ChatStorage.sqlite"); }
};

// The pointer leads into the caller's vector and holds only while that vector lives unchanged. A
// pk that is not found gives null, so callers assert before they use it.
const Message* find_pk(const std::vector<Message>& messages, std::int64_t pk) {
  for (const Message& m : messages)
    if (m.pk == pk) return &m;
  return nullptr;
}

TEST(IosSamples, LinksTheIos15ReplyToTheRowItQuotes) {
  Ios15Sample s;
  if (!s.open()) GTEST_SKIP() << "no sample folder " << s.sample;
  // The reply's metadata holds the quoted row's stanza id as plain bytes.
  Database store = s.store();
  // Pairs a media item's message r with another row q of the same chat whose stanza id occurs in
  // the item's metadata. The id is cast to a blob because SQLite's instr compares bytes only when
  // both arguments are blobs.
  Statement st = store.prepare(
      "SELECT r.Z_PK, q.Z_PK, r.ZCHATSESSION, q.ZISFROMME, q.ZMESSAGEDATE "
      "FROM ZWAMEDIAITEM i JOIN ZWAMESSAGE r ON r.Z_PK = i.ZMESSAGE "
      "JOIN ZWAMESSAGE q ON q.ZCHATSESSION = r.ZCHATSESSION AND q.Z_PK <> r.Z_PK "
      "AND instr(i.ZMETADATA, CAST(q.ZSTANZAID AS BLOB)) > 0");
  ASSERT_TRUE(st.step());
  // The columns are copied out before the next step, which moves the statement off this row.
  const std::int64_t reply = st.get_int(0), quoted = st.get_int(1), chat = st.get_int(2);
  const bool quoted_mine = st.get_int(3) != 0;
  const double quoted_date = st.get_double(4);
  EXPECT_FALSE(st.step()) << "the sample holds one reply";

  std::vector<Message> messages = load_messages(*s.reader, s.chat(chat));
  int quotes = 0;
  for (const Message& m : messages) {
    // Messages without a quote are passed over, so the count after the loop is what catches a
    // reply whose quote was never read.
    if (!m.quote) continue;
    ++quotes;
    EXPECT_EQ(m.pk, reply);
    EXPECT_EQ(m.kind, MessageKind::text) << "a reply's media item holds only its metadata";
    EXPECT_EQ(m.quote->target_pk, quoted);
    ASSERT_TRUE(m.quote->target_unix);
    // Stored dates count seconds from 2001 and the reader gives Unix time, 978307200 seconds more.
    // The tolerance allows for rounding in the doubles.
    EXPECT_NEAR(*m.quote->target_unix, *apple_unix(quoted_date), 1e-3);
    // In a one-to-one chat the other person goes by the chat's name, so that is what a quoted row
    // not sent by the owner must show.
    EXPECT_EQ(m.quote->sender, quoted_mine ? "You" : s.chat(chat).name);
    const Message* original = find_pk(messages, quoted);
    ASSERT_NE(original, nullptr);
    EXPECT_EQ(m.quote->text, original->text) << "the snippet is the quoted text";
  }
  EXPECT_EQ(quotes, 1);
}

TEST(IosSamples, HangsTheIos15ReactionOnTheMessageReactedTo) {
  Ios15Sample s;
  if (!s.open()) GTEST_SKIP() << "no sample folder " << s.sample;
  int reacted = 0;
  Database store = s.store();
  for (const Chat& chat : s.chats) {
    for (const Message& m : load_messages(*s.reader, chat)) {
      if (m.reactions.empty()) continue;
      ++reacted;
      ASSERT_EQ(m.reactions.size(), 1u);
      const Reaction& r = m.reactions[0];
      EXPECT_EQ(r.who, "You") << "the entry names no reactor";
      ASSERT_TRUE(r.unix_time && m.unix_time);
      EXPECT_GT(*r.unix_time, *m.unix_time);
      // 86400 seconds are one day: a reaction time read from the wrong bytes or in the wrong unit
      // would hardly fall inside that window.
      EXPECT_LT(*r.unix_time, *m.unix_time + 86400);
      // The emoji is stored in this very message's receipt info, and nowhere else.
      Statement st = store.prepare(
          "SELECT m.Z_PK FROM ZWAMESSAGE m JOIN ZWAMESSAGEINFO r ON r.Z_PK = m.ZMESSAGEINFO "
          "WHERE instr(r.ZRECEIPTINFO, CAST(? AS BLOB)) > 0");
      // Looks for the emoji's bytes in the receipt info of the whole store. The one row found must
      // be this message, which shows that the reaction was not hung on a neighbour.
      st.bind(1, std::string_view(r.emoji));
      ASSERT_TRUE(st.step());
      EXPECT_EQ(st.get_int(0), m.pk);
      EXPECT_FALSE(st.step());
      // The size is in bytes: a character beyond U+FFFF takes four in UTF-8, so a shorter value
      // would be a cut one.
      EXPECT_GE(r.emoji.size(), 4u);
    }
  }
  EXPECT_EQ(reacted, 1);
}

TEST(IosSamples, PlacesTheIos15CallsInTheirChatsAsTheHistoryHasThem) {
  Ios15Sample s;
  if (!s.open()) GTEST_SKIP() << "no sample folder " << s.sample;
  EXPECT_EQ(s.data->call_history, s.dir / "work" / "CallHistory.sqlite");
  Database history = Database::open_immutable(s.sample / "CallHistory.sqlite");
  // Gives one row for each pair of call and participant: the flags come from the aggregate event,
  // the duration and date from the call event, and the chat from the participant's JID.
  Statement st = history.prepare(
      "SELECT e.Z_PK, p.ZJIDSTRING, a.ZINCOMING, a.ZVIDEO, a.ZMISSED, e.ZDURATION, e.ZDATE "
      "FROM ZWACDCALLEVENT e JOIN ZWAAGGREGATECALLEVENT a ON a.Z_PK = e.Z1CALLEVENTS "
      "JOIN ZWACDCALLEVENTPARTICIPANT p ON p.Z1PARTICIPANTS = e.Z_PK ORDER BY e.Z_PK");
  int calls = 0;
  while (st.step()) {
    ++calls;
    auto chat = std::find_if(s.chats.begin(), s.chats.end(),
                             [&](const Chat& c) { return c.jid == st.get_text(1); });
    ASSERT_NE(chat, s.chats.end()) << "call " << st.get_int(0);
    std::vector<Message> messages = load_messages(*s.reader, *chat);
    // A call stands among the messages under its negated key, so call 3 is message -3 and cannot
    // clash with a message row's positive key.
    const Message* m = find_pk(messages, -st.get_int(0));
    ASSERT_NE(m, nullptr) << "call " << st.get_int(0);
    EXPECT_EQ(m->kind, MessageKind::call);
    ASSERT_TRUE(m->call);
    EXPECT_EQ(m->from_me, st.get_int(2) == 0);
    EXPECT_EQ(m->call->video, st.get_int(3) != 0);
    // The expected outcome rests on the missed flag alone; a call without it is unknown, not
    // answered.
    EXPECT_EQ(m->call->outcome, st.get_int(4) ? CallOutcome::missed : CallOutcome::unknown);
    ASSERT_TRUE(m->call->duration);
    EXPECT_DOUBLE_EQ(*m->call->duration, st.get_double(5));
    EXPECT_NEAR(*m->unix_time, *apple_unix(st.get_double(6)), 1e-3);
    EXPECT_EQ(m->sender, m->from_me ? "You" : chat->name);
    // Merged by time: no dated message before it is later, none after it earlier.
    const auto at = m - messages.data();
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(messages.size()); ++i) {
      // Undated messages have no place in the time order, and the call is not compared with
      // itself. Equal times pass on both sides.
      if (!messages[i].unix_time || i == at) continue;
      if (i < at) {
        EXPECT_LE(*messages[i].unix_time, *m->unix_time) << i;
      } else {
        EXPECT_GE(*messages[i].unix_time, *m->unix_time) << i;
      }
    }
  }
  EXPECT_EQ(calls, 4);
  // count_messages must include the merged calls: its sum has to match both the messages loaded by
  // a second reader and the 32 rows plus 4 calls.
  std::int64_t total = 0;
  for (const Chat& chat : s.chats) total += s.reader->count_messages(chat);
  EXPECT_EQ(check_messages(*s.data, s.chats), total);
  EXPECT_EQ(total, 32 + 4);
}

TEST(IosSamples, TellsTheIos15NoticesInWords) {
  Ios15Sample s;
  if (!s.open()) GTEST_SKIP() << "no sample folder " << s.sample;
  Database store = s.store();
  for (const Chat& chat : s.chats) {
    // Reads the chat's name straight from its row, to compare with the name that the group's
    // creation notice carries.
    Statement subject = store.prepare("SELECT ZPARTNERNAME FROM ZWACHATSESSION WHERE Z_PK = ?");
    subject.bind(1, chat.pk);
    ASSERT_TRUE(subject.step());
    std::vector<Message> messages = load_messages(*s.reader, chat);
    ASSERT_FALSE(messages.empty());
    ASSERT_TRUE(messages[0].notice) << "the first row of every chat is a notice";
    EXPECT_EQ(messages[0].notice->kind, NoticeKind::encryption);
    int created = 0;
    for (const Message& m : messages) {
      // Notice and system kind go together both ways: a system message has a notice whose code is
      // its event, and another message has neither notice nor event.
      if (m.kind == MessageKind::system) {
        ASSERT_TRUE(m.notice) << m.pk;
        EXPECT_TRUE(m.unix_time) << "notices carry their time";
        EXPECT_EQ(m.event, m.notice->code);
      } else {
        EXPECT_FALSE(m.notice) << m.pk;
        EXPECT_FALSE(m.event) << "an ordinary row's event code means nothing";
      }
      if (m.notice && m.notice->kind == NoticeKind::group_created) {
        ++created;
        EXPECT_EQ(m.notice->new_value, std::string(trim_space(subject.get_text(0))));
        EXPECT_FALSE(m.notice->new_value.empty());
      }
      if (m.notice && chat.kind == ChatKind::chat) {
        EXPECT_NE(m.notice->kind, NoticeKind::group_created);
      }
    }
    // A group tells of its creation exactly once; another chat does not tell of one.
    EXPECT_EQ(created, chat.kind == ChatKind::group ? 1 : 0) << chat.pk;
  }
}

// The stored name of a file of the WhatsApp domain, from the backup's manifest.
std::optional<std::string> file_id(const fs::path& backup, const std::string& relative_path) {
  Database manifest = Database::open_immutable(backup / "Manifest.db");
  Statement st = manifest.prepare(
      "SELECT fileID FROM Files WHERE domain = ? AND relativePath = ? AND flags = 1");
  st.bind(1, app_domain("whatsapp")).bind(2, relative_path);
  // No matching row gives nullopt, which the caller turns into a failure naming the file.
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
    // A backup keeps a file in a folder named after the first two characters of its id, so an id
    // starting with ab lies in ab. The copy gets its real name back, since the stores are found by
    // name.
    fs::copy_file(backup / id->substr(0, 2) / *id, dir / "src" / name);
  }
  WhatsAppData data = open_copy(dir / "src" / "ChatStorage.sqlite", dir / "work");
  EXPECT_FALSE(data.contacts.empty());

  std::vector<Chat> chats = open_reader(data)->chats();
  ASSERT_EQ(chats.size(), 2u);
  // A multiset ignores the order of the chats but would still show a kind that occurs twice.
  std::multiset<std::string> kinds;
  for (const Chat& c : chats) kinds.insert(std::string(chat_kind_word(c.kind)));
  EXPECT_EQ(kinds, (std::multiset<std::string>{"chat", "group"}));
  check_chat_names(chats);
  EXPECT_EQ(check_messages(data, chats), 3);
  data.close();
}

}  // namespace
}  // namespace talvex
