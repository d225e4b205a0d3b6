// Chats are read without the engine's sort when their rows already lie in order by row key, and
// with it otherwise: either way the messages come exactly as the fully ordered query gives them.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "opening/media.h"
#include "reading/android_reader.h"
#include "reading/ios_reader.h"
#include "reading/row_order.h"
#include "support/android_store_builder.h"
#include "support/ios_schema_builder.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::SqlValue;

// The rows of one case, in the order they are stored (and so by row key), each with its sort
// values: (ZSORT, ZMESSAGEDATE) on the iPhone, the timestamp alone on Android.
struct OrderCase {
  const char* name;
  std::vector<std::vector<SqlValue>> rows;
  bool sorted;  // what the walk by row key should find
};

constexpr std::int64_t BIG = 9007199254740993;  // 2^53 + 1: no double holds it

const std::vector<OrderCase> IPHONE_CASES = {
    {"in order, with ties and absent values",
     {{nullptr, nullptr}, {nullptr, 5}, {1, nullptr}, {1, 100}, {1, 100}, {2, 100.5}, {2, 101}},
     true},
    {"one row stored late", {{1, 100}, {1, 300}, {1, 200}, {1, 400}}, false},
    {"the sort key goes down while the date goes up", {{2, 100}, {1, 200}}, false},
    {"the sort key goes up while the date goes down", {{1, 300}, {2, 100}}, true},
    {"an integer and an equal real tie", {{1, 100}, {1, 100.0}, {1, 100}}, true},
    {"a fraction above the next integer", {{1, 100.5}, {1, 100}}, false},
    {"an integer no double holds, after its neighbour", {{1, 9007199254740992.0}, {1, BIG}}, true},
    {"an integer no double holds, before its neighbour", {{1, BIG}, {1, 9007199254740992.0}}, false},
    {"an absent date after a present one", {{1, 100}, {1, nullptr}}, false},
    {"a date stored as text", {{1, std::string("later")}, {1, 100}}, false},
};

TEST(OrderCheck, FindsWhetherRowsByRowKeyFollowTheSortColumns) {
  for (const OrderCase& c : IPHONE_CASES) {
    testing::TempDir dir;
    Database db = Database::open_readwrite(dir / "rows.db");
    db.exec("CREATE TABLE t (a, b)");
    for (const std::vector<SqlValue>& row : c.rows) {
      Statement insert = db.prepare("INSERT INTO t (a, b) VALUES (?, ?)");
      testing::bind_value(insert, 1, row[0]);
      testing::bind_value(insert, 2, row[1]);
      insert.step();
    }
    Statement walk = db.prepare("SELECT a, b FROM t ORDER BY rowid");
    OrderCheck check(2);
    while (walk.step()) check.next(walk);
    EXPECT_EQ(check.sorted(), c.sorted) << c.name;
  }
}

std::vector<std::int64_t> pks_of(const std::vector<Message>& messages) {
  std::vector<std::int64_t> pks;
  for (const Message& m : messages) pks.push_back(m.pk);
  return pks;
}

std::vector<std::int64_t> column_of(const Database& db, const std::string& sql, std::int64_t key) {
  Statement st = db.prepare(sql);
  st.bind(1, key);
  std::vector<std::int64_t> out;
  while (st.step()) out.push_back(st.get_int(0));
  return out;
}

Chat chat_of(std::int64_t pk) {
  Chat chat;
  chat.pk = pk;
  return chat;
}

// Counts every case's chat, then reads them in the other order, so that what is found for one
// chat is never used for another: each must come, and be counted, as `ordered_sql` (the chat
// bound to its parameter) gives its rows; a case's chat has `extra` rows beyond its case's.
// Returns what was read, by case.
std::vector<std::vector<Message>> expect_as_ordered(WhatsAppData& data,
                                                    const std::vector<std::int64_t>& chats,
                                                    const std::vector<OrderCase>& cases,
                                                    std::size_t extra,
                                                    const std::string& ordered_sql) {
  std::unique_ptr<ChatReader> reader = open_reader(data);
  std::vector<std::int64_t> counts;
  for (std::int64_t chat : chats) counts.push_back(reader->count_messages(chat_of(chat)));
  std::vector<std::vector<Message>> read(cases.size());
  for (std::size_t i = cases.size(); i-- > 0;) {
    const std::vector<std::int64_t> ordered = column_of(data.conn, ordered_sql, chats[i]);
    EXPECT_EQ(ordered.size(), cases[i].rows.size() + extra) << cases[i].name;
    read[i] = load_messages(*reader, chat_of(chats[i]));
    EXPECT_EQ(pks_of(read[i]), ordered) << cases[i].name;
    EXPECT_EQ(counts[i], static_cast<std::int64_t>(ordered.size())) << cases[i].name;
  }
  return read;
}

// Every case is a chat of one store, its rows interleaved with those of the others so that no
// chat's rows are neighbours by row key.
TEST(ChatOrder, IphoneChatsComeAsTheOrderedQueryGivesThemWhetherStoredInOrderOrNot) {
  testing::IosTestStore s;
  std::vector<std::int64_t> chats;
  for (std::size_t i = 0; i < IPHONE_CASES.size(); ++i) chats.push_back(s.build.add_chat({}));
  for (std::size_t row = 0; row < 7; ++row) {
    for (std::size_t i = 0; i < IPHONE_CASES.size(); ++i) {
      const OrderCase& c = IPHONE_CASES[i];
      if (row >= c.rows.size()) continue;
      s.build.add_message({{"ZCHATSESSION", chats[i]},
                           {"ZSORT", c.rows[row][0]},
                           {"ZMESSAGEDATE", c.rows[row][1]},
                           {"ZTEXT", std::string(c.name)}});
    }
  }
  WhatsAppData data = s.open();
  expect_as_ordered(
      data, chats, IPHONE_CASES, 0,
      "SELECT Z_PK FROM ZWAMESSAGE WHERE ZCHATSESSION = ? ORDER BY ZSORT, ZMESSAGEDATE, Z_PK");
}

const std::vector<OrderCase> ANDROID_CASES = {
    {"in order, with equal times", {{1000}, {1000}, {2000}, {2000}, {3000}}, true},
    {"one message received late", {{1000}, {3000}, {2000}, {4000}}, false},
    {"equal times around one that went back", {{2000}, {2000}, {1000}, {2000}}, false},
    {"a time stored as a real", {{1000}, {1000.5}, {1001}}, true},
};

TEST(ChatOrder, AndroidChatsComeAsTheOrderedQueryGivesThemWhetherStoredInOrderOrNot) {
  testing::TempDir dir;
  const fs::path work = dir / "work";
  testing::AndroidStoreBuilder build(work / "msgstore.db");
  std::vector<std::int64_t> chats;
  for (std::size_t i = 0; i < ANDROID_CASES.size(); ++i)
    chats.push_back(build.add_chat("1555555010" + std::to_string(i) + "@s.whatsapp.net"));
  for (std::size_t row = 0; row < 5; ++row) {
    for (std::size_t i = 0; i < ANDROID_CASES.size(); ++i) {
      const OrderCase& c = ANDROID_CASES[i];
      if (row >= c.rows.size()) continue;
      const std::int64_t id =
          build.add_message({{"chat_row_id", chats[i]}, {"timestamp", c.rows[row][0]}});
      // A message with two cards is two rows: they stay together, in the cards' order.
      if (row == 1) {
        build.add_vcard(id, "FN:First\n");
        build.add_vcard(id, "FN:Second\n");
      }
    }
  }
  build.finish();
  WhatsAppData data(work / "msgstore.db", std::make_unique<FolderMedia>(dir.path()), work,
                    DataPlatform::android);
  const std::vector<std::vector<Message>> read = expect_as_ordered(
      data, chats, ANDROID_CASES, 1,
      "SELECT m._id FROM message m LEFT JOIN message_vcard v ON v.message_row_id = m._id "
      "WHERE m.chat_row_id = ? ORDER BY m.timestamp, m._id, v.rowid");
  for (std::size_t i = 0; i < read.size(); ++i) {
    std::vector<std::string> cards;
    for (const Message& m : read[i])
      if (!m.vcard_name.empty()) cards.push_back(m.vcard_name);
    EXPECT_EQ(cards, (std::vector<std::string>{"First", "Second"})) << ANDROID_CASES[i].name;
  }
}

TEST(ChatOrder, OldLayoutAndroidChatsComeAsTheOrderedQueryGivesThemWhetherStoredInOrderOrNot) {
  testing::TempDir dir;
  const fs::path work = dir / "work";
  testing::AndroidStoreBuilder build(
      work / "msgstore.db", testing::AndroidSchema().with_old_messages_table().before_2021());
  std::vector<std::string> jids;
  for (std::size_t i = 0; i < ANDROID_CASES.size(); ++i) {
    jids.push_back("1555555020" + std::to_string(i) + "@s.whatsapp.net");
    build.add_row("chat_list", {{"key_remote_jid", jids.back()}});
  }
  for (std::size_t row = 0; row < 5; ++row) {
    for (std::size_t i = 0; i < ANDROID_CASES.size(); ++i) {
      const OrderCase& c = ANDROID_CASES[i];
      if (row >= c.rows.size()) continue;
      const std::int64_t id = build.add_old_message(jids[i], "", {{"timestamp", c.rows[row][0]}});
      if (row == 1) {
        build.add_row("messages_vcards", {{"message_row_id", id}, {"vcard", "FN:First\n"}});
        build.add_row("messages_vcards", {{"message_row_id", id}, {"vcard", "FN:Second\n"}});
      }
    }
  }
  build.finish();
  WhatsAppData data(work / "msgstore.db", std::make_unique<FolderMedia>(dir.path()), work,
                    DataPlatform::android);
  std::vector<Chat> listed = open_reader(data)->chats();
  std::unique_ptr<ChatReader> reader = open_reader(data);
  std::vector<const Chat*> chats;
  for (const std::string& jid : jids)
    for (const Chat& chat : listed)
      if (chat.jid == jid) chats.push_back(&chat);
  ASSERT_EQ(chats.size(), ANDROID_CASES.size());
  std::vector<std::int64_t> counts;
  for (const Chat* chat : chats) counts.push_back(reader->count_messages(*chat));
  for (std::size_t i = ANDROID_CASES.size(); i-- > 0;) {
    Statement st = data.conn.prepare(
        "SELECT m._id, v.vcard FROM messages m LEFT JOIN messages_vcards v "
        "ON v.message_row_id = m._id WHERE m.key_remote_jid = ? ORDER BY m.timestamp, m._id, v._id");
    st.bind(1, jids[i]);
    std::vector<std::int64_t> ordered;
    std::vector<std::string> ordered_cards;
    while (st.step()) {
      ordered.push_back(st.get_int(0));
      if (!st.is_null(1)) ordered_cards.push_back(st.get_text(1));
    }
    const std::vector<Message> read = load_messages(*reader, *chats[i]);
    EXPECT_EQ(pks_of(read), ordered) << ANDROID_CASES[i].name;
    EXPECT_EQ(counts[i], static_cast<std::int64_t>(ordered.size())) << ANDROID_CASES[i].name;
    std::vector<std::string> cards;
    for (const Message& m : read)
      if (!m.vcard.empty()) cards.push_back(m.vcard);
    EXPECT_EQ(cards, ordered_cards) << ANDROID_CASES[i].name;
    EXPECT_EQ(ordered_cards, (std::vector<std::string>{"FN:First\n", "FN:Second\n"}));
  }
}


// Long chats are held back only up to a bound before the rest of their rows is walked: a row
// out of order must make the whole chat come in full order wherever it lies, before the bound,
// on it, just after it or far behind it, and whether the bound is met by the messages' number
// or by their texts' size.
struct LateCase {
  const char* name;
  std::size_t rows;
  std::optional<std::size_t> back;  // the row whose time goes back below earlier rows
  std::size_t big_texts;            // how many first rows carry a quarter of the held bytes
};

const std::vector<LateCase> LATE_CASES = {
    {"in order past the held messages", HELD_MESSAGES + 40, std::nullopt, 0},
    {"one early row back", HELD_MESSAGES + 40, 5, 0},
    {"the last held row back", HELD_MESSAGES + 40, HELD_MESSAGES - 1, 0},
    {"the first row after the held ones back", HELD_MESSAGES + 40, HELD_MESSAGES, 0},
    {"a late row back", HELD_MESSAGES + 40, HELD_MESSAGES + 30, 0},
    {"in order past the held texts", 40, std::nullopt, 4},
    {"a row after the held texts back", 40, 20, 4},
};

// Row i's time: three rows share each time, so that ties are decided by row key; the row that
// goes back ties with rows stored before it and goes after them.
std::int64_t late_time(const LateCase& c, std::size_t i) {
  const auto t = static_cast<std::int64_t>(1000 + i / 3);
  return c.back == i ? t - 2 : t;
}

std::string late_text(const LateCase& c, std::size_t i) {
  std::string text = "row " + std::to_string(i);
  if (i < c.big_texts) text.resize(HELD_TEXT_BYTES / 4, 'x');
  return text;
}

// What the ordered query gives, and what the reader hands over, as (pk, text) pairs.
using Keyed = std::vector<std::pair<std::int64_t, std::string>>;

Keyed keyed_rows(const Database& db, const std::string& sql, const SqlValue& chat) {
  Statement st = db.prepare(sql);
  testing::bind_value(st, 1, chat);
  Keyed out;
  while (st.step()) out.emplace_back(st.get_int(0), st.get_text(1));
  return out;
}

Keyed keyed_messages(ChatReader& reader, const Chat& chat) {
  Keyed out;
  for (const Message& m : load_messages(reader, chat)) out.emplace_back(m.pk, m.text);
  return out;
}

// One case's store: its data, the case's chat and a short one stored in order between its rows,
// and the key that the ordered query takes for each chat.
struct LateStore {
  WhatsAppData data;
  std::vector<Chat> chats;
  std::vector<SqlValue> keys;
};

// Builds each case with `build(case, folder)` and checks both chats against `ordered_sql`.
template <typename Build>
void expect_late_cases_as_ordered(const std::string& ordered_sql, Build build) {
  for (const LateCase& c : LATE_CASES) {
    testing::TempDir dir;
    LateStore store = build(c, dir.path());
    std::unique_ptr<ChatReader> reader = open_reader(store.data);
    for (std::size_t k = 0; k < store.chats.size(); ++k) {
      const Keyed ordered = keyed_rows(store.data.conn, ordered_sql, store.keys[k]);
      EXPECT_EQ(ordered.size(), k == 0 ? c.rows : 3) << c.name;
      EXPECT_EQ(keyed_messages(*reader, store.chats[k]), ordered) << c.name << ", chat " << k;
    }
  }
}

TEST(ChatOrder, LongIphoneChatsComeAsTheOrderedQueryGivesThemWhereverARowGoesBack) {
  expect_late_cases_as_ordered(
      "SELECT Z_PK, ZTEXT FROM ZWAMESSAGE WHERE ZCHATSESSION = ? "
      "ORDER BY ZSORT, ZMESSAGEDATE, Z_PK",
      [](const LateCase& c, const fs::path& dir) {
        testing::IosStoreBuilder build(dir / "ChatStorage.sqlite");
        const std::int64_t chats[] = {build.add_chat({}), build.add_chat({})};
        for (std::size_t i = 0; i < c.rows; ++i) {
          // The sort key goes with the time, and the date too, so that ties stay ties.
          const std::int64_t t = late_time(c, i);
          build.add_message({{"ZCHATSESSION", chats[0]},
                             {"ZSORT", t},
                             {"ZMESSAGEDATE", 5e8 + static_cast<double>(t)},
                             {"ZTEXT", late_text(c, i)}});
          if (i < 3)
            build.add_message({{"ZCHATSESSION", chats[1]},
                               {"ZSORT", std::int64_t{1}},
                               {"ZMESSAGEDATE", 5e8},
                               {"ZTEXT", "other " + std::to_string(i)}});
        }
        build.finish();
        return LateStore{WhatsAppData(dir / "ChatStorage.sqlite",
                                      std::make_unique<FolderMedia>(dir), dir),
                         {chat_of(chats[0]), chat_of(chats[1])},
                         {chats[0], chats[1]}};
      });
}

TEST(ChatOrder, LongAndroidChatsComeAsTheOrderedQueryGivesThemWhereverARowGoesBack) {
  expect_late_cases_as_ordered(
      "SELECT _id, text_data FROM message WHERE chat_row_id = ? ORDER BY timestamp, _id",
      [](const LateCase& c, const fs::path& dir) {
        testing::AndroidStoreBuilder build(dir / "msgstore.db");
        const std::int64_t chats[] = {build.add_chat("15555550300@s.whatsapp.net"),
                                      build.add_chat("15555550301@s.whatsapp.net")};
        for (std::size_t i = 0; i < c.rows; ++i) {
          build.add_message({{"chat_row_id", chats[0]},
                             {"timestamp", late_time(c, i)},
                             {"text_data", late_text(c, i)}});
          if (i < 3)
            build.add_message({{"chat_row_id", chats[1]},
                               {"timestamp", std::int64_t{1000}},
                               {"text_data", "other " + std::to_string(i)}});
        }
        build.finish();
        return LateStore{WhatsAppData(dir / "msgstore.db", std::make_unique<FolderMedia>(dir),
                                      dir, DataPlatform::android),
                         {chat_of(chats[0]), chat_of(chats[1])},
                         {chats[0], chats[1]}};
      });
}

TEST(ChatOrder, LongOldLayoutAndroidChatsComeAsTheOrderedQueryGivesThemWhereverARowGoesBack) {
  expect_late_cases_as_ordered(
      "SELECT _id, data FROM messages WHERE key_remote_jid = ? ORDER BY timestamp, _id",
      [](const LateCase& c, const fs::path& dir) {
        testing::AndroidStoreBuilder build(
            dir / "msgstore.db", testing::AndroidSchema().with_old_messages_table().before_2021());
        const std::string jids[] = {"15555550310@s.whatsapp.net", "15555550311@s.whatsapp.net"};
        std::vector<Chat> chats;
        for (const std::string& jid : jids) {
          build.add_row("chat_list", {{"key_remote_jid", jid}});
          chats.push_back(chat_of(0));
          chats.back().jid = jid;
        }
        for (std::size_t i = 0; i < c.rows; ++i) {
          build.add_old_message(jids[0], late_text(c, i), {{"timestamp", late_time(c, i)}});
          if (i < 3)
            build.add_old_message(jids[1], "other " + std::to_string(i),
                                  {{"timestamp", std::int64_t{1000}}});
        }
        build.finish();
        return LateStore{WhatsAppData(dir / "msgstore.db", std::make_unique<FolderMedia>(dir),
                                      dir, DataPlatform::android),
                         std::move(chats),
                         {jids[0], jids[1]}};
      });
}

}  // namespace
}  // namespace talvex
