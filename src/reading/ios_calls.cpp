/*
 * Builds the call records of a call history database and groups them by chat key. One query gives
 * a record per event row, another collects the participants by event key, and each record is then
 * placed in a chat through its JIDs. The tables' columns are looked up before the main query is
 * put together, so that it fits the history at hand. Each chat's calls are sorted once all rows
 * are in.
 */
#include "reading/ios_calls.h"

#include <algorithm>
#include <system_error>

#include "opening/whatsapp_data.h"
#include "reading/row_values.h"
#include "sources/sqlite.h"

namespace talvex {
namespace {

std::string calls_sql(const Database& db) {
  const ColumnSet events = table_columns(db, "ZWACDCALLEVENT");
  const ColumnSet calls = table_columns(db, "ZWAAGGREGATECALLEVENT");
  const bool joined = events.count("Z1CALLEVENTS") && !calls.empty();
  static const ColumnSet NONE;
  std::string sql = "SELECT e.Z_PK AS Z_PK";
  for (const char* column :
       {"ZDATE", "ZDURATION", "ZOUTCOME", "ZGROUPCALLCREATORUSERJIDSTRING", "ZGROUPJIDSTRING"})
    sql += ", " + optional_column(events, "e", column);
  // Without the join no table is called "a", and the empty set keeps these columns from referring
  // to it.
  for (const char* column : {"ZINCOMING", "ZMISSED", "ZVIDEO", "ZFIRSTDATE"})
    sql += ", " + optional_column(joined ? calls : NONE, "a", column);
  sql += " FROM ZWACDCALLEVENT e";
  // A LEFT JOIN keeps an event whose aggregate row is missing; its joined columns are then NULL.
  if (joined) sql += " LEFT JOIN ZWAAGGREGATECALLEVENT a ON a.Z_PK = e.Z1CALLEVENTS";
  return sql + " ORDER BY e.Z_PK";
}

CallRecord read_call(const Statement& row) {
  CallRecord call;
  call.id = row.get_int(row.column("Z_PK"));
  call.apple_time = number(row, row.column("ZDATE"));
  // The aggregate's first date stands in when the event itself has no date.
  if (!call.apple_time) call.apple_time = number(row, row.column("ZFIRSTDATE"));
  call.incoming = flag(row, row.column("ZINCOMING"));
  call.video = flag(row, row.column("ZVIDEO"));
  call.missed = flag(row, row.column("ZMISSED"));
  call.duration = number(row, row.column("ZDURATION"));
  call.outcome = code(row, row.column("ZOUTCOME"));
  call.creator_jid = row.get_text(row.column("ZGROUPCALLCREATORUSERJIDSTRING"));
  call.group_jid = row.get_text(row.column("ZGROUPJIDSTRING"));
  return call;
}

// Call key -> the JIDs of its participants, in stored order.
std::map<std::int64_t, std::vector<std::string>> participants(const Database& db) {
  std::map<std::int64_t, std::vector<std::string>> out;
  const ColumnSet columns = table_columns(db, "ZWACDCALLEVENTPARTICIPANT");
  if (!columns.count("Z1PARTICIPANTS") || !columns.count("ZJIDSTRING")) return out;
  // Key order here gives the order in which chat_of tries the participants.
  Statement st = db.prepare(
      "SELECT Z1PARTICIPANTS, ZJIDSTRING FROM ZWACDCALLEVENTPARTICIPANT "
      "WHERE Z1PARTICIPANTS IS NOT NULL AND ZJIDSTRING IS NOT NULL AND ZJIDSTRING <> '' "
      "ORDER BY Z_PK");
  while (st.step()) out[st.get_int(0)].push_back(st.get_text(1));
  return out;
}

// The first candidate with a chat wins. An incoming call whose creator has no chat, with a
// participant whose JID maps to 7, goes to chat 7. A group call tries its group's JID alone: when
// that names no chat, its participants are not tried and the result is absent.
std::optional<std::int64_t> chat_of(const CallRecord& call,
                                    const std::map<std::string, std::int64_t>& chat_by_jid) {
  std::vector<std::string> candidates;
  if (!call.group_jid.empty()) {
    candidates.push_back(call.group_jid);
  } else {
    // The creator of an outgoing call is the owner, whose JID names no chat of their own.
    if (call.incoming) candidates.push_back(call.creator_jid);
    candidates.insert(candidates.end(), call.participant_jids.begin(), call.participant_jids.end());
  }
  for (const std::string& jid : candidates) {
    auto it = chat_by_jid.find(jid);
    if (it != chat_by_jid.end()) return it->second;
  }
  return std::nullopt;
}

// Ids break ties between equal times and between missing ones: times 5, 5 and none with ids 9, 4
// and 1 sort as 4, 9, 1.
bool earlier(const CallRecord& a, const CallRecord& b) {
  if (a.apple_time && b.apple_time && *a.apple_time != *b.apple_time)
    return *a.apple_time < *b.apple_time;
  if (a.apple_time.has_value() != b.apple_time.has_value()) return a.apple_time.has_value();
  return a.id < b.id;
}

CallsByChat read_calls(const Database& db, const std::map<std::string, std::int64_t>& chat_by_jid) {
  CallsByChat out;
  if (table_columns(db, "ZWACDCALLEVENT").empty()) return out;
  std::map<std::int64_t, std::vector<std::string>> parties = participants(db);
  Statement st = db.prepare(calls_sql(db));
  while (st.step()) {
    CallRecord call = read_call(st);
    auto it = parties.find(call.id);
    // The participants must be attached before chat_of looks at them. The list can be moved out
    // because event keys are unique, so no later row needs it.
    if (it != parties.end()) call.participant_jids = std::move(it->second);
    if (std::optional<std::int64_t> chat = chat_of(call, chat_by_jid))
      out[*chat].push_back(std::move(call));
  }
  for (auto& [chat, calls] : out) std::sort(calls.begin(), calls.end(), earlier);
  return out;
}

}  // namespace

CallsByChat read_call_history(const std::filesystem::path& file,
                              const std::map<std::string, std::int64_t>& chat_by_jid) {
  std::error_code ec;
  // With the error code, a path that cannot be examined counts as no file instead of throwing.
  if (file.empty() || !std::filesystem::is_regular_file(file, ec)) return {};
  try {
    Database db = Database::open_readonly(file);
    return read_calls(db, chat_by_jid);
  } catch (const DatabaseError&) {
    // The calls are an addition to the chats: a history that cannot be read leaves them out.
    return {};
  }
}

}  // namespace talvex
