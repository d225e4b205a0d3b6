// The floor under one thread of the export: the per-chat message query of the iPhone reader on
// the benchmark source, only stepped and every column the reader needs fetched (as text where it
// holds text), with nothing built or written. Like the reader, it leaves a media item's columns
// unasked on a row whose MEDIA_ROW is NULL: they are all NULL then. The query is the reader's
// own (ios_messages_sql), on a connection opened as the reader's is, so that the floor follows
// every change to what the reader asks of the engine. The benchmark's rows lie in order by row
// key, which the reader reads without a sort; `--sorted` steps the query in full conversation
// order instead, as the reader runs it for a chat stored out of order.
// Prints the seconds and the rows, for bench/run-export-bench.
// step_floor <ChatStorage.sqlite> [--sorted]
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "opening/media.h"
#include "opening/whatsapp_data.h"
#include "reading/ios_reader.h"

namespace fs = std::filesystem;

namespace {

sqlite3_stmt* prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "step_floor: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  return st;
}

// Steps every chat's rows; the rows and a sum over the values, so that no fetch is left out.
std::pair<long long, long long> step_chats(sqlite3* db, const std::string& sql) {
  std::vector<sqlite3_int64> chats;
  sqlite3_stmt* list = prepare(db, "SELECT Z_PK FROM ZWACHATSESSION");
  while (sqlite3_step(list) == SQLITE_ROW) chats.push_back(sqlite3_column_int64(list, 0));
  sqlite3_finalize(list);
  sqlite3_stmt* st = prepare(db, sql);
  const int columns = sqlite3_column_count(st);
  // The item's columns run from its local path up to its own key.
  int item_first = columns, item_key = columns;
  for (int c = 0; c < columns; ++c) {
    const std::string name = sqlite3_column_name(st, c);
    if (name == "ZMEDIALOCALPATH") item_first = c;
    if (name == "MEDIA_ROW") item_key = c;
  }
  long long rows = 0, bytes = 0;
  for (sqlite3_int64 chat : chats) {
    sqlite3_bind_int64(st, 1, chat);
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++rows;
      const bool item = item_key == columns || sqlite3_column_type(st, item_key) != SQLITE_NULL;
      for (int c = 0; c < columns; ++c) {
        if (!item && c >= item_first && c < item_key) continue;
        if (sqlite3_column_type(st, c) == SQLITE_TEXT) {
          if (sqlite3_column_text(st, c) == nullptr) std::exit(1);
          bytes += sqlite3_column_bytes(st, c);
        } else {
          bytes += static_cast<long long>(sqlite3_column_double(st, c)) & 1;
        }
      }
    }
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  return {rows, bytes};
}

}  // namespace

int main(int argc, char** argv) {
  const bool sorted = argc == 3 && std::string(argv[2]) == "--sorted";
  if (argc != 2 && !sorted) {
    std::fprintf(stderr, "usage: step_floor <ChatStorage.sqlite> [--sorted]\n");
    return 2;
  }
  try {
    const fs::path db = fs::absolute(argv[1]);
    talvex::WhatsAppData data(db, std::make_unique<talvex::FolderMedia>(db.parent_path()),
                              db.parent_path());
    const std::string sql = talvex::ios_messages_sql(data, !sorted);
    const auto start = std::chrono::steady_clock::now();
    const auto [rows, bytes] = step_chats(data.conn.handle(), sql);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %lld %lld\n", seconds, rows, bytes);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "step_floor: %s\n", e.what());
    return 1;
  }
}
