/*
 * Builds its SELECTs over call_log from the columns the database really has, and turns their rows
 * into Call and Message records. Every query for a call starts from call_select, so call_of can
 * read its row by column name whichever query it came from. One test decides whether calls are
 * placed by JID, and both the count and the stream of a chat go through it and through the same
 * SQL, so that they agree on which calls belong to the chat.
 */
#include "reading/android_calls.h"

#include <vector>

#include "reading/naming.h"
#include "reading/row_values.h"

namespace talvex {
namespace {

// call_log's columns under their own names, and the caller's JID as "jid".
std::string call_select(WhatsAppData& data) {
  const ColumnSet& columns = data.columns("call_log");
  // Without a jid table the result still has a "jid" column, always NULL, so the readers of the
  // row need no second case.
  const bool jids = !data.columns("jid").empty();
  std::string sql =
      std::string("SELECT cl._id AS _id, ") + (jids ? "cj.raw_string AS jid" : "NULL AS jid");
  for (const char* column :
       {"from_me", "timestamp", "video_call", "duration", "call_result", "group_jid_row_id"})
    sql += ", " + optional_column(columns, "cl", column);
  sql += " FROM call_log cl";
  // A LEFT JOIN, so that a call whose jid_row_id matches no jid row is still returned.
  if (jids) sql += " LEFT JOIN jid cj ON cj._id = cl.jid_row_id";
  return sql;
}

std::vector<std::string> participants(WhatsAppData& data, std::int64_t call,
                                      const AndroidNames& who) {
  std::vector<std::string> names;
  const ColumnSet& columns = data.columns("call_log_participant_v2");
  if (!columns.count("call_log_row_id") || !columns.count("jid_row_id") ||
      data.columns("jid").empty())
    return names;
  Statement& st = data.prepared(
      "SELECT j.raw_string FROM call_log_participant_v2 p JOIN jid j ON j._id = p.jid_row_id "
      "WHERE p.call_log_row_id = ? ORDER BY p.rowid");
  st.bind(1, call);
  while (st.step())
    if (std::string jid = st.get_text(0); !jid.empty())
      names.push_back(android_display(jid, who.names, who.lids));
  return names;
}

// The call of the current row of a call_select query.
Call call_of(const Statement& row, WhatsAppData& data, const AndroidNames& who) {
  Call call;
  call.video = flag(row, row.column("video_call"));
  call.duration = number(row, row.column("duration"));
  call.result_code = code(row, row.column("call_result"));
  call.outcome = lookup(ANDROID_CALL_OUTCOME, call.result_code).value_or(CallOutcome::unknown);
  // NULL, 0 and negative ids all mean a call outside a group; outside_calls_sql makes the same
  // test in SQL, and the two must stay alike.
  const std::optional<std::int64_t> group = code(row, row.column("group_jid_row_id"));
  call.group = group && *group > 0;
  if (call.group) call.participants = participants(data, row.get_int(row.column("_id")), who);
  return call;
}

bool calls_outside_messages(WhatsAppData& data, CallPlacement placement) {
  return data.columns("call_log").count("jid_row_id") && !data.columns("jid").empty() &&
         (placement == CallPlacement::by_jid || data.columns("message_call_log").empty());
}

// The chat's outside calls in time order, the chat's JID bound to ?1.
std::string outside_calls_sql(WhatsAppData& data) {
  // A call with group 7 and jid_row_id 3 goes to the chat of jid 7 alone, since the second branch
  // takes only calls without a group. LIMIT 1 keeps a JID stored in two jid rows from matching a
  // call twice.
  const bool groups = data.columns("call_log").count("group_jid_row_id") > 0;
  return call_select(data) + " JOIN (SELECT _id AS k FROM jid WHERE raw_string = ? LIMIT 1) c ON " +
         (groups ? "cl.group_jid_row_id = c.k OR (IFNULL(cl.group_jid_row_id, 0) <= 0 AND "
                   "cl.jid_row_id = c.k)"
                 : "cl.jid_row_id = c.k") +
         " ORDER BY cl.timestamp, cl._id";
}

Message outside_call(const Statement& row, WhatsAppData& data, const Chat& chat,
                     const AndroidNames& who) {
  Message m;
  // Call 12 becomes pk -12, so that it cannot be taken for message row 12.
  m.pk = -row.get_int(row.column("_id"));
  const std::optional<double> at = number(row, row.column("timestamp"));
  m.unix_time = android_unix(at);
  m.from_me = flag(row, row.column("from_me"));
  m.kind = MessageKind::call;
  m.call = call_of(row, data, who);
  set_android_sender(m, row.get_text(row.column("jid")), chat, who);
  return m;
}

// Absent times sort first, as SQLite orders NULL.
bool earlier(std::optional<double> a, std::optional<double> b) {
  // Equal times are not earlier, so the message goes first; a message without a time lets no call
  // pass before it.
  if (!b) return false;
  return !a || *a < *b;
}

}  // namespace

std::optional<Call> android_call(WhatsAppData& data, std::int64_t id, const AndroidNames& who) {
  if (data.columns("call_log").empty()) return std::nullopt;
  Statement& st = data.prepared(call_select(data) + " WHERE cl._id = ?");
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  return call_of(st, data, who);
}

std::string android_jid(WhatsAppData& data, std::optional<std::int64_t> id) {
  if (!id || data.columns("jid").empty()) return {};
  Statement& st = data.prepared("SELECT raw_string FROM jid WHERE _id = ?");
  st.bind(1, *id);
  return st.step() ? st.get_text(0) : std::string();
}

std::int64_t count_outside_calls(WhatsAppData& data, const Chat& chat, CallPlacement placement) {
  if (!calls_outside_messages(data, placement)) return 0;
  // Wraps the query that stream_android_chat steps through, so the count is that of the calls it
  // will hand on.
  Statement& st = data.prepared("SELECT COUNT(*) FROM (" + outside_calls_sql(data) + ")");
  st.bind(1, chat.jid);
  return st.step() ? st.get_int(0) : 0;
}

void stream_android_chat(WhatsAppData& data, const Chat& chat, const AndroidNames& who,
                         CallPlacement placement, const std::function<void(const TimedSink&)>& rows,
                         const MessageSink& sink) {
  Statement* calls = nullptr;
  if (calls_outside_messages(data, placement)) {
    calls = &data.prepared(outside_calls_sql(data));
    calls->bind(1, chat.jid);
  }
  bool call_waiting = calls && calls->step();
  // While call_waiting is true, `calls` stands on a row not handed on yet. With messages at 100
  // and 200 and calls at 100, 150 and 250, the order is message 100, call 100, call 150, message
  // 200, call 250. The times are compared as stored, so `at` must be in the unit of
  // call_log.timestamp.
  auto hand_on_calls_before = [&](std::optional<double> at, bool all) {
    while (call_waiting && (all || earlier(number(*calls, calls->column("timestamp")), at))) {
      Message call = outside_call(*calls, data, chat, who);
      sink(call);
      call_waiting = calls->step();
    }
  };
  rows([&](Message& m, std::optional<double> at) {
    hand_on_calls_before(at, false);
    sink(m);
  });
  // The calls left over go after the last message; in a chat without messages that is all of them.
  hand_on_calls_before(std::nullopt, true);
}

}  // namespace talvex
