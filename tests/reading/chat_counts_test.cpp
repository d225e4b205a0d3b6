#include "reading/chat_counts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "support/android_store_builder.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using Counts = std::map<std::int64_t, std::int64_t>;

// A chat column's values as the engine stores them: integers, reals, text or NULL, each one
// row, as SQL literals.
struct CountCase {
  const char* what;
  std::vector<std::string> values;
  bool indexed;
  Counts expected;
};

std::vector<std::string> repeated(const std::string& value, int times) {
  return std::vector<std::string>(static_cast<std::size_t>(times), value);
}

// Chats -40 to 299, chat k with 1 + |k| % 7 rows, reals k + 0.5 beside every fifth from 0 (each
// counted with the integer it cuts to) and NULLs: the pieces' bounds fall between them. The
// smallest and largest values are integers, so that the count goes in pieces.
CountCase dense_case() {
  CountCase c{"dense, with reals and NULLs", {}, true, {}};
  for (int k = -40; k < 300; ++k) {
    const int rows = 1 + std::abs(k) % 7;
    for (const std::string& v : repeated(std::to_string(k), rows)) c.values.push_back(v);
    c.expected[k] += rows;
    if (k >= 0 && k % 5 == 0) {
      c.values.push_back(std::to_string(k) + ".5");
      c.expected[k] += 1;
    }
  }
  for (const std::string& v : repeated("NULL", 9)) c.values.push_back(v);
  return c;
}

std::vector<CountCase> count_cases() {
  constexpr std::int64_t LOW = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t HIGH = std::numeric_limits<std::int64_t>::max();
  return {
      dense_case(),
      {"the ends of the integers",
       {std::to_string(LOW), std::to_string(LOW), "0", std::to_string(HIGH), "7", "7", "7"},
       true,
       {{LOW, 2}, {0, 1}, {7, 3}, {HIGH, 1}}},
      {"one value", repeated("12", 5), true, {{12, 5}}},
      {"text beside integers", {"3", "'abc'", "3", "'4'", "NULL"}, true, {{0, 1}, {3, 2}, {4, 1}}},
      {"no index", {"1", "2", "2", "9", "NULL"}, false, {{1, 1}, {2, 2}, {9, 1}}},
      {"no rows", {}, true, {}},
  };
}

void make_table(const fs::path& file, const CountCase& c) {
  Database db = Database::open_readwrite(file);
  db.exec("CREATE TABLE M (pk INTEGER PRIMARY KEY, chat INTEGER, text TEXT)");
  if (c.indexed) db.exec("CREATE INDEX M_chat ON M (chat)");
  db.exec("BEGIN");
  // Rows in no order of their chat, as a store's are after years of use.
  for (std::size_t i = 0; i < c.values.size(); ++i) {
    const std::size_t at = (i * 7919) % c.values.size();
    db.exec("INSERT INTO M (chat, text) VALUES (" + c.values[at] + ", 'x')");
  }
  db.exec("COMMIT");
}

TEST(RowsPerChat, CountsTheSameOnAnyNumberOfThreadsAsOneGroupedQuery) {
  for (const CountCase& c : count_cases()) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const fs::path file = dir / "store.sqlite";
    make_table(file, c);
    Database db = Database::open_readonly(file);
    EXPECT_EQ(rows_per_chat(db, file, "M", "chat", {1, 0}), c.expected);
    for (std::size_t threads : {2, 3, 8}) {
      SCOPED_TRACE(threads);
      EXPECT_EQ(rows_per_chat(db, file, "M", "chat", {threads, 0}), c.expected);
    }
  }
}

// The pieces' connections open the file by name: one that cannot be read fails the count rather
// than leaving chats out.
TEST(RowsPerChat, FailsWhenThePiecesCannotBeRead) {
  testing::TempDir dir;
  const fs::path file = dir / "store.sqlite";
  make_table(file, dense_case());
  Database db = Database::open_readonly(file);
  EXPECT_THROW(rows_per_chat(db, dir / "elsewhere.sqlite", "M", "chat", {4, 0}), DatabaseError);
  EXPECT_EQ(rows_per_chat(db, dir / "elsewhere.sqlite", "M", "chat", {4, 1000000}),
            dense_case().expected);
}

// What a chat list's join sees of the grouped rows: each group's chat value, rows and largest
// time, with their types (quote() writes text in quotes, blobs as X'..').
std::vector<std::string> groups_seen(const Database& db, const std::string& subquery,
                                     const std::string& chat_column) {
  Statement st = db.prepare("SELECT quote(" + chat_column + ") || ' ' || count || ' ' || " +
                            "quote(last) FROM " + subquery + " ORDER BY 1");
  std::vector<std::string> seen;
  while (st.step()) seen.push_back(st.get_text(0));
  return seen;
}

// One message row: its chat value and its time, of any type, as the Android stores hold them
// (the new layout's chat_row_id and timestamp, or the old layout's key_remote_jid and timestamp).
struct StoredRow {
  testing::SqlValue chat;
  testing::SqlValue time;
};

struct LastCase {
  const char* what;
  bool old_layout;
  std::vector<StoredRow> rows;
  std::vector<std::string> expected;  // groups_seen
};

std::vector<LastCase> last_cases() {
  using testing::SqlBlob;
  const auto n = [](std::int64_t v) { return testing::SqlValue{v}; };
  const auto t = [](const char* v) { return testing::SqlValue{std::string(v)}; };
  const testing::SqlValue null = nullptr;
  return {
      {"interleaved chats, the latest time in any stretch",
       false,
       {{n(1), n(500)}, {n(2), n(40)}, {n(1), n(900)}, {n(3), n(7)}, {n(2), n(30)},
        {n(1), n(100)}, {n(3), n(8)}, {n(2), n(10)}},
       {"1 3 900", "2 3 40", "3 2 8"}},
      {"times of every type: text after numbers, blobs after text, NULLs left out",
       false,
       {{n(1), t("12abc")}, {n(2), n(9)}, {n(1), n(5)}, {n(4), SqlBlob{"\x01"}},
        {n(2), 9.25}, {n(3), null}, {n(1), 7.5}, {n(4), t("zz")}, {n(3), null}, {n(1), null}},
       {"1 4 '12abc'", "2 2 9.25", "3 2 NULL", "4 2 X'01'"}},
      {"a chat value of no number: a group of its own",
       false,
       {{t("x"), n(5)}, {n(7), n(1)}, {t("x"), n(3)}, {n(7), n(6)}, {t("x"), n(2)}, {n(7), n(4)}},
       {"'x' 3 5", "7 3 6"}},
      {"the old layout's chats by their JIDs",
       true,
       {{t("a@s.whatsapp.net"), n(3)}, {t("b@g.us"), n(8)}, {t("a@s.whatsapp.net"), n(11)},
        {t("b@g.us"), t("later")}, {t("a@s.whatsapp.net"), n(2)}},
       {"'a@s.whatsapp.net' 3 11", "'b@g.us' 2 'later'"}},
  };
}

// The rows' keys lie far apart, so that every stretch of keys holds some of each chat.
void fill_store(const fs::path& file, const LastCase& c) {
  testing::AndroidSchema schema;
  if (c.old_layout) schema.before_2021();
  testing::AndroidStoreBuilder store(file, schema);
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    const testing::Row row = {{"_id", static_cast<std::int64_t>(1 + i * 100003)},
                              {"timestamp", c.rows[i].time}};
    if (c.old_layout) {
      store.add_old_message(std::get<std::string>(c.rows[i].chat), "x", row);
    } else {
      testing::Row current = row;
      current.emplace_back("chat_row_id", c.rows[i].chat);
      store.add_message(current);
    }
  }
  store.finish();
}

TEST(GroupedRows, GroupsTheSameOnAnyNumberOfThreadsAsOneGroupedQuery) {
  for (const LastCase& c : last_cases()) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const fs::path file = dir / "msgstore.db";
    fill_store(file, c);
    Database db = Database::open_readonly(file);
    const std::string table = c.old_layout ? "messages" : "message";
    const std::string chat = c.old_layout ? "key_remote_jid" : "chat_row_id";
    for (std::size_t threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(threads);
      const GroupedRows grouped(db, file, table, chat, "timestamp", {threads, 0});
      EXPECT_EQ(groups_seen(db, grouped.sql(), chat), c.expected);
    }
    // Below the plan's size the table is grouped in one query on the caller's connection.
    const GroupedRows in_one(db, dir / "elsewhere.db", table, chat, "timestamp", {8, 100000000});
    EXPECT_EQ(groups_seen(db, in_one.sql(), chat), c.expected);
    // Its merged groups go with the object.
    EXPECT_FALSE(db.prepare("SELECT 1 FROM temp.sqlite_master").step());
  }
}

TEST(GroupedRows, FailsWhenTheStretchesCannotBeRead) {
  testing::TempDir dir;
  const fs::path file = dir / "msgstore.db";
  fill_store(file, last_cases().front());
  Database db = Database::open_readonly(file);
  EXPECT_THROW(GroupedRows(db, dir / "elsewhere.db", "message", "chat_row_id", "timestamp", {4, 0}),
               DatabaseError);
}

}  // namespace
}  // namespace talvex
