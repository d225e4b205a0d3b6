#include "reading/chat_counts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace talvex
