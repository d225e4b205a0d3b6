// The floor under one thread of the export: the per-chat message query of the iPhone reader on
// the benchmark source, only stepped and every column fetched (as text where the reader takes
// text), with nothing built or written. Its rows lie in order by row key, so the reader orders
// them by that alone, which the chat's index gives without a sort; `--sorted` steps the query
// with the full ORDER BY instead, as the reader runs it for a chat stored out of order.
// Prints the seconds and the rows, for bench/run-export-bench.
// step_floor <ChatStorage.sqlite> [--sorted]
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The reader's query for a store with every joined table and column, the texts capped as it
// caps them (64 MiB), without its ORDER BY.
constexpr const char* MESSAGES_SQL =
    "SELECT m.Z_PK AS Z_PK, m.ZISFROMME AS ZISFROMME, m.ZMESSAGEDATE AS ZMESSAGEDATE, "
    "substr(m.ZTEXT, 1, 67108865) AS ZTEXT, m.ZMESSAGETYPE AS ZMESSAGETYPE, "
    "m.ZFROMJID AS ZFROMJID, m.ZGROUPEVENTTYPE AS ZGROUPEVENTTYPE, m.ZPUSHNAME AS ZPUSHNAME, "
    "m.ZMESSAGESTATUS AS ZMESSAGESTATUS, m.ZSTARRED AS ZSTARRED, g.ZCONTACTNAME AS ZCONTACTNAME, "
    "g.ZMEMBERJID AS ZMEMBERJID, i.ZMEDIALOCALPATH AS ZMEDIALOCALPATH, i.ZTITLE AS ZTITLE, "
    "i.ZVCARDNAME AS ZVCARDNAME, i.ZLATITUDE AS ZLATITUDE, i.ZLONGITUDE AS ZLONGITUDE, "
    "i.ZMEDIAURL AS ZMEDIAURL, substr(i.ZVCARDSTRING, 1, 67108865) AS ZVCARDSTRING "
    "FROM ZWAMESSAGE m LEFT JOIN ZWAGROUPMEMBER g ON g.Z_PK = m.ZGROUPMEMBER "
    "LEFT JOIN ZWAMEDIAITEM i ON i.Z_PK = m.ZMEDIAITEM WHERE m.ZCHATSESSION = ? ";
constexpr const char* BY_ROW_KEY = "ORDER BY m.Z_PK";
constexpr const char* SORTED = "ORDER BY m.ZSORT, m.ZMESSAGEDATE, m.Z_PK";

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "step_floor: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  return st;
}

}  // namespace

int main(int argc, char** argv) {
  const bool sorted = argc == 3 && std::string(argv[2]) == "--sorted";
  if (argc != 2 && !sorted) {
    std::fprintf(stderr, "usage: step_floor <ChatStorage.sqlite> [--sorted]\n");
    return 2;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
  const auto start = std::chrono::steady_clock::now();
  std::vector<sqlite3_int64> chats;
  sqlite3_stmt* list = prepare(db, "SELECT Z_PK FROM ZWACHATSESSION");
  while (sqlite3_step(list) == SQLITE_ROW) chats.push_back(sqlite3_column_int64(list, 0));
  sqlite3_finalize(list);
  sqlite3_stmt* st = prepare(db, (std::string(MESSAGES_SQL) + (sorted ? SORTED : BY_ROW_KEY)).c_str());
  long long rows = 0, bytes = 0;
  for (sqlite3_int64 chat : chats) {
    sqlite3_bind_int64(st, 1, chat);
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++rows;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        if (sqlite3_column_type(st, c) == SQLITE_TEXT) {
          bytes += sqlite3_column_bytes(st, c);
          if (sqlite3_column_text(st, c) == nullptr) return 1;
        } else {
          bytes += static_cast<long long>(sqlite3_column_double(st, c)) & 1;
        }
      }
    }
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f %lld %lld\n", seconds, rows, bytes);
  return 0;
}
