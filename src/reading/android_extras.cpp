/*
 * Widens a query over messages with columns from the tables that hold the details of a message,
 * and fills a Message from each row of the result. filled_side_tables first finds which of these
 * tables have rows, and the same set must then go to android_extras_joins and
 * android_extras_columns, because the columns use the aliases that the joins introduce. The
 * caller's query has to call the message table "m" and message_media "mm", and has to supply a
 * "sender" column. ExtrasColumns looks the result names up once for the prepared statement, and
 * add_android_extras then runs for each row. What can have several rows for one message, such as
 * reactions, voters and mentions, is read by queries of its own.
 */
#include "reading/android_extras.h"

#include <algorithm>
#include <array>
#include <vector>

#include "reading/android_calls.h"
#include "reading/naming.h"
#include "reading/row_values.h"

namespace talvex {
namespace {

// One column to read and its name in the result. The name has to be unique over all side tables,
// since message_row_id is read from several of them, and has to match the one ExtrasColumns looks
// up.
struct SideColumn {
  const char* column;
  const char* name;
};

// A table keyed by message_row_id (at most one row per message), joined under `alias`.
struct SideTable {
  const char* table;
  const char* alias;
  std::vector<SideColumn> columns;
};

// A row's presence in a table is read through its message_row_id, under a name of its own.
const std::vector<SideTable> SIDE_TABLES = {
    {"message_system", "ms", {{"action_type", "sys_action"}}},
    {"message_system_value_change",
     "vc",
     {{"message_row_id", "sys_value_row"}, {"old_data", "sys_old_data"}}},
    {"message_system_number_change",
     "nc",
     {{"message_row_id", "sys_number_row"},
      {"old_jid_row_id", "sys_old_jid"},
      {"new_jid_row_id", "sys_new_jid"}}},
    {"message_system_block_contact", "bc", {{"is_blocked", "sys_blocked"}}},
    {"message_system_photo_change", "pc", {{"message_row_id", "sys_photo_row"}}},
    {"message_system_group", "sg", {{"is_me_joined", "sys_me_joined"}}},
    {"message_quoted",
     "q",
     {{"key_id", "q_key"},
      {"from_me", "q_from_me"},
      {"sender_jid_row_id", "q_sender"},
      {"text_data", "q_text"},
      {"message_type", "q_type"},
      {"chat_row_id", "q_chat"},
      {"parent_message_chat_row_id", "q_parent_chat"}}},
    {"message_quoted_media", "qm", {{"media_caption", "q_caption"}}},
    {"message_edit_info",
     "ei",
     {{"message_row_id", "edit_row"}, {"edited_timestamp", "edited_at"}}},
    {"message_revoked", "rv", {{"message_row_id", "revoked_row"}}},
    {"message_view_once_media", "vo", {{"message_row_id", "view_once_row"}}},
    {"message_poll",
     "mp",
     {{"message_row_id", "poll_row"}, {"selectable_options_count", "poll_selectable"}}},
    {"message_call_log", "mcl", {{"call_log_row_id", "call_row"}}},
};

// Both the joins and the columns ask this, so a column never names an alias that was not joined.
// An empty table is left out because joining it could only add NULLs to each message.
bool joined(WhatsAppData& data, const SideTable& side, const TableSet& filled) {
  return data.columns(side.table).count("message_row_id") > 0 && filled.count(side.table) > 0;
}

// The tables that EXISTS columns look into: (table, its key to the message, result name).
constexpr std::array<std::array<const char*, 3>, 2> EXISTS_TABLES{{
    {"message_add_on", "parent_message_row_id", "has_add_on"},
    {"message_mentions", "message_row_id", "has_mentions"},
}};

// EXISTS over a table's rows for this message, or NULL (read as no) without the table's key
// column or without rows in the table.
std::string exists_column(WhatsAppData& data, const char* table, const char* key,
                          const char* name, const TableSet& filled) {
  if (!data.columns(table).count(key) || !filled.count(table))
    return std::string(", NULL AS ") + name;
  // A subquery and not a join, because these tables can hold several rows for one message and a
  // join would then return the message once for each of them.
  return std::string(", EXISTS (SELECT 1 FROM ") + table + " x WHERE x." + key + " = m._id) AS " +
         name;
}

// The name of a person of `chat` by the rules of message senders.
std::string person_name(bool from_me, const std::string& jid, const Chat& chat,
                        const AndroidNames& who) {
  // A throwaway message, so that reactions, voters, quotes and notices name people through the
  // same function as the messages themselves.
  Message m;
  m.from_me = from_me;
  set_android_sender(m, jid, chat, who);
  return m.sender;
}

std::string joined_names(WhatsAppData& data, std::int64_t message, const AndroidNames& who) {
  if (!data.columns("message_system_chat_participant").count("user_jid_row_id") ||
      data.columns("jid").empty())
    return {};
  Statement& st = data.prepared(
      "SELECT j.raw_string FROM message_system_chat_participant p JOIN jid j ON j._id = "
      "p.user_jid_row_id WHERE p.message_row_id = ? ORDER BY p.rowid");
  st.bind(1, message);
  std::string names;
  while (st.step())
    if (std::string jid = st.get_text(0); !jid.empty())
      names += (names.empty() ? "" : ", ") + android_display(jid, who.names, who.lids);
  return names;
}

// For a JID without a phone number, what stands before the "@": "123@lid" gives "123". A JID
// without "@" is returned whole, and an empty one stays empty.
std::string number_of(const std::string& jid) {
  std::string phone = jid_phone(jid);
  return phone.empty() ? jid.substr(0, jid.find('@')) : phone;
}

// Only rows that a detail table explains get a named kind; the group-only kinds never in a
// one-to-one chat.
Notice system_notice(const Message& m, const Statement& row, const ExtrasColumns& c,
                     WhatsAppData& data, const Chat& chat, const AndroidNames& who) {
  const std::string sender = row.get_text(c.sender);
  // The notice starts from the action code alone, and the detail tables below then refine its
  // kind. The first that applies wins: a block before a number change, and that before the changes
  // of a group.
  Notice n = android_code_notice(code(row, c.sys_action), chat,
                                 m.from_me        ? "You"
                                 : sender.empty() ? ""
                                                  : person_name(false, sender, chat, who),
                                 m.text);
  const bool group = chat.kind == ChatKind::group;
  // NULL here means that the message has no row in the block table or that the row does not say,
  // so the next table is tried.
  if (!row.is_null(c.sys_blocked)) {
    n.kind = flag(row, c.sys_blocked) ? NoticeKind::blocked : NoticeKind::unblocked;
  } else if (!row.is_null(c.sys_number_row)) {
    n.kind = NoticeKind::number_changed;
    n.old_value = number_of(android_jid(data, code(row, c.sys_old_jid)));
    n.new_value = number_of(android_jid(data, code(row, c.sys_new_jid)));
  } else if (group && n.kind == NoticeKind::group_event) {
    if (!row.is_null(c.sys_value_row)) {
      n.kind = NoticeKind::subject_changed;
      // The detail row holds only the subject before the change; the new one is the message's own
      // text.
      n.old_value = row.get_text(c.sys_old_data);
      n.new_value = m.text;
    } else if (!row.is_null(c.sys_photo_row)) {
      n.kind = NoticeKind::picture_changed;
    }
  }
  n.member = joined_names(data, m.pk, who);
  // The flag counts only when the participant table named nobody, so it never replaces names that
  // were found.
  if (n.member.empty() && flag(row, c.sys_me_joined)) n.member = "You";
  return n;
}

// Links `q` to the quoted row in `chat` by its key: a row of the same sender side first, then
// one whose key changed with an edit.
void link_quote(Quote& q, WhatsAppData& data, std::int64_t chat, const std::string& key,
                bool from_me) {
  // Fills the target from the first row of a lookup. Without a row `q` stays as it was, so a quote
  // whose original is gone keeps its text and sender and has no target.
  auto found = [&q](Statement& st) {
    if (!st.step()) return false;
    q.target_pk = st.get_int(0);
    q.target_unix = android_unix(number(st, 1));
    return true;
  };
  // Each side in turn, so that the app's key index (chat, from_me, key) finds the row.
  for (const bool side : {from_me, !from_me}) {
    Statement& st = data.prepared(
        "SELECT _id, timestamp FROM message WHERE chat_row_id = ? AND from_me = ? AND key_id = ? "
        "ORDER BY _id LIMIT 1");
    st.bind(1, chat).bind(2, std::int64_t{side}).bind(3, key);
    if (found(st)) return;
  }
  // The last resort, for a quote that holds the key from before an edit: if key A became B, the
  // lookups above find nothing under A, while the edit's row still leads from A to the message.
  // Databases without that column stop here.
  if (!data.columns("message_edit_info").count("original_key_id")) return;
  Statement& edited = data.prepared(
      "SELECT m._id, m.timestamp FROM message_edit_info e JOIN message m ON m._id = "
      "e.message_row_id WHERE e.original_key_id = ? AND m.chat_row_id = ? ORDER BY m._id LIMIT 1");
  edited.bind(1, key).bind(2, chat);
  found(edited);
}

Quote read_quote(const Statement& row, const ExtrasColumns& c, WhatsAppData& data, const Chat& chat,
                 const AndroidNames& who) {
  Quote q;
  const bool from_me = flag(row, c.q_from_me);
  q.sender = person_name(from_me, android_jid(data, code(row, c.q_sender)), chat, who);
  // A quoted picture or video may have no text of its own, and its caption then stands in.
  q.text = nonempty_text(row, c.q_text).value_or(row.get_text(c.q_caption));
  const std::optional<std::int64_t> type = code_or_zero(row, c.q_type);
  q.kind = lookup(ANDROID_TYPE_KIND, type).value_or(MessageKind::other);
  const std::optional<std::int64_t> parent = code(row, c.q_parent_chat);
  // The parent chat's id goes first when it is positive, and chat_row_id is used otherwise.
  const std::optional<std::int64_t> in = parent && *parent > 0 ? parent : code(row, c.q_chat);
  // A quote from another chat, or one whose chat is unknown (an absent value equals no pk), is
  // returned with sender, text and kind but without a link, since link_quote searches this chat
  // only.
  if (in != chat.pk) return q;
  link_quote(q, data, chat.pk, row.get_text(c.q_key), from_me);
  return q;
}

bool has_reactions(WhatsAppData& data) {
  const ColumnSet& add_on = data.columns("message_add_on");
  const ColumnSet& reaction = data.columns("message_add_on_reaction");
  // The query in read_reactions names these columns and the jid table without a fallback, so it
  // may only be prepared when all of them exist.
  return add_on.count("parent_message_row_id") && reaction.count("message_add_on_row_id") &&
         reaction.count("reaction") && !data.columns("jid").empty();
}

// A later reaction of the same person replaces the earlier one, and an empty one takes it
// back.
std::vector<Reaction> read_reactions(WhatsAppData& data, std::int64_t message, const Chat& chat,
                                     const AndroidNames& who) {
  std::vector<Reaction> reactions;
  if (!has_reactions(data)) return reactions;
  const ColumnSet& add_on = data.columns("message_add_on");
  // Rows come in time order, by the sender's time where it is stored and else by the add-on's,
  // with _id to settle ties. The loop below relies on this order, since it lets each row override
  // the person's earlier ones.
  Statement& st = data.prepared(
      "SELECT " + optional_column(add_on, "a", "from_me") +
      ", j.raw_string AS jid, r.reaction AS reaction, COALESCE(" +
      (data.columns("message_add_on_reaction").count("sender_timestamp") ? "r.sender_timestamp"
                                                                         : "NULL") +
      ", " + (add_on.count("timestamp") ? "a.timestamp" : "NULL") +
      ") AS at FROM message_add_on a JOIN message_add_on_reaction r ON r.message_add_on_row_id = "
      "a._id LEFT JOIN jid j ON j._id = " +
      (add_on.count("sender_jid_row_id") ? "a.sender_jid_row_id" : "NULL") +
      " WHERE a.parent_message_row_id = ? ORDER BY at, a._id");
  st.bind(1, message);
  // Parallel to `reactions`: keys[i] tells whose reaction reactions[i] is, so the two must grow
  // and shrink together.
  std::vector<std::string> keys;
  while (st.step()) {
    Reaction r;
    const bool from_me = flag(st, 0);
    // In a one-to-one chat whoever is not the owner is the chat's other party, so the chat's JID
    // is used whatever the row stores.
    r.who_jid = chat.kind == ChatKind::chat && !from_me ? chat.jid : st.get_text(1);
    r.who = person_name(from_me, st.get_text(1), chat, who);
    r.emoji = st.get_text(2);
    r.unix_time = android_unix(number(st, 3));
    // The owner's key is empty and all others begin with "@", so that a person whose JID is
    // missing ("@") is not mixed up with the owner.
    const std::string key = from_me ? std::string() : "@" + r.who_jid;
    const auto same = std::find(keys.begin(), keys.end(), key);
    // The old entry goes before the new one is looked at. After A's thumb, B's heart and an empty
    // row of A only the heart is left; had A sent a second emoji instead, it would follow the
    // heart.
    if (same != keys.end()) {
      reactions.erase(reactions.begin() + (same - keys.begin()));
      keys.erase(same);
    }
    if (r.emoji.empty()) continue;
    keys.push_back(key);
    reactions.push_back(std::move(r));
  }
  return reactions;
}

// ids[i] must be the row id of poll.options[i], as read_poll builds them, because a vote finds its
// option by position. Where the vote tables are missing, the options keep empty voter lists.
void add_voters(Poll& poll, const std::vector<std::int64_t>& ids, WhatsAppData& data,
                std::int64_t message, const Chat& chat, const AndroidNames& who) {
  const ColumnSet& add_on = data.columns("message_add_on");
  if (!add_on.count("parent_message_row_id") ||
      !data.columns("message_add_on_poll_vote_selected_option").count("message_poll_option_id") ||
      data.columns("jid").empty())
    return;
  Statement& st = data.prepared(
      "SELECT s.message_poll_option_id, " + optional_column(add_on, "a", "from_me") +
      ", j.raw_string FROM message_add_on a JOIN message_add_on_poll_vote_selected_option s ON "
      "s.message_add_on_row_id = a._id LEFT JOIN jid j ON j._id = " +
      (add_on.count("sender_jid_row_id") ? "a.sender_jid_row_id" : "NULL") +
      " WHERE a.parent_message_row_id = ? ORDER BY a._id, s.rowid");
  st.bind(1, message);
  while (st.step()) {
    const auto at = std::find(ids.begin(), ids.end(), st.get_int(0));
    // A vote for an option that this poll did not list has nowhere to go and is skipped.
    if (at == ids.end()) continue;
    std::vector<std::string>& voters = poll.options[at - ids.begin()].voters;
    std::string name = person_name(flag(st, 1), st.get_text(2), chat, who);
    // Rows that repeat a name for an option add it once, so the length of the list can serve as a
    // vote count in read_poll.
    if (std::find(voters.begin(), voters.end(), name) == voters.end())
      voters.push_back(std::move(name));
  }
}

Poll read_poll(const Statement& row, const ExtrasColumns& c, WhatsAppData& data,
               std::int64_t message, const Chat& chat, const AndroidNames& who) {
  Poll poll;
  // 1 lets a voter choose one option; 0 any number of them.
  const std::optional<std::int64_t> selectable = code(row, c.poll_selectable);
  // 0 and 3 both give true and 1 gives false; a missing count is taken as a single choice.
  poll.multiple = selectable && *selectable != 1;
  const ColumnSet& options = data.columns("message_poll_option");
  if (!options.count("message_row_id")) return poll;
  Statement& st =
      data.prepared("SELECT o._id, " + optional_column(options, "o", "option_name") + ", " +
                    optional_column(options, "o", "vote_total") +
                    " FROM message_poll_option o WHERE o.message_row_id = ? ORDER BY o._id");
  st.bind(1, message);
  // Filled in step with poll.options, in the order of the options' ids, for add_voters to search.
  std::vector<std::int64_t> ids;
  while (st.step()) {
    ids.push_back(st.get_int(0));
    poll.options.push_back({st.get_text(1), code(st, 2).value_or(0), {}});
  }
  add_voters(poll, ids, data, message, chat, who);
  // The larger of the stored total and the voters found: 2 stored with 3 names gives 3, while 5
  // stored with 3 names stays 5, the names being incomplete.
  for (PollOption& option : poll.options)
    option.votes = std::max<std::int64_t>(option.votes, std::ssize(option.voters));
  return poll;
}

// The address book's name of a person, else the name the mention stored, else its number.
std::string mention_name(const std::string& jid, const std::string& stored,
                         const AndroidNames& who) {
  // An address book entry is looked up under the JID that `lids` maps this one to, if it has such
  // an entry, and else under the JID itself.
  const auto mapped = who.lids.find(jid);
  const std::string& person = mapped == who.lids.end() ? jid : mapped->second;
  if (!who.names.count(person) && !stored.empty()) return stored;
  return android_display(jid, who.names, who.lids);
}

void add_mentions(Message& m, WhatsAppData& data, const AndroidNames& who) {
  const ColumnSet& columns = data.columns("message_mentions");
  if (!columns.count("jid_row_id") || data.columns("jid").empty()) return;
  Statement& st = data.prepared(
      "SELECT j.raw_string, " + optional_column(columns, "x", "display_name") +
      " FROM message_mentions x JOIN jid j ON j._id = x.jid_row_id WHERE x.message_row_id = ? "
      "ORDER BY x.rowid");
  st.bind(1, m.pk);
  while (st.step()) {
    const std::string jid = st.get_text(0);
    const std::string token = "@" + jid.substr(0, jid.find('@'));
    // A token of one character is a bare "@" from an empty JID, which would match any at sign. A
    // mention whose token is not in the text is left out too, as there is nothing to put the name
    // in place of.
    if (token.size() < 2 || m.text.find(token) == std::string::npos) continue;
    // Each token is kept once, with the name from its first row.
    if (std::any_of(m.mentions.begin(), m.mentions.end(),
                    [&](const auto& known) { return known.first == token; }))
      continue;
    m.mentions.emplace_back(token, mention_name(jid, st.get_text(1), who));
  }
}

void add_media_details(Message& m, const Statement& row, const ExtrasColumns& c) {
  // A size or duration of zero or less says nothing about the file, so the field is left as it
  // was.
  if (auto size = code(row, c.file_size); size && *size > 0) m.media_size = size;
  if (auto seconds = number(row, c.duration); seconds && *seconds > 0) m.media_duration = seconds;
  m.media_mime = row.get_view(c.mime);
}

}  // namespace

// With LEFT JOIN a message without a row in a side table stays in the result and reads NULL there,
// which is how add_android_extras tells that a detail is absent.
std::string android_extras_joins(WhatsAppData& data, const TableSet& filled) {
  std::string sql;
  for (const SideTable& side : SIDE_TABLES)
    if (joined(data, side, filled))
      sql += std::string(" LEFT JOIN ") + side.table + " " + side.alias + " ON " + side.alias +
             ".message_row_id = m._id";
  return sql;
}

// Every piece begins with a comma, so the result must follow at least one column of the caller's
// SELECT.
std::string android_extras_columns(WhatsAppData& data, const TableSet& filled) {
  static const ColumnSet NONE;
  std::string sql;
  for (const SideTable& side : SIDE_TABLES) {
    // Passing the empty set makes all columns of an unjoined table count as missing, whatever the
    // table really has.
    const ColumnSet& columns = joined(data, side, filled) ? data.columns(side.table) : NONE;
    for (const SideColumn& column : side.columns)
      sql += ", " + optional_column_as(columns, side.alias, column.column, column.name);
  }
  // These are written by what message_media has, without regard to `filled`, so the caller must
  // have joined the table as "mm" whenever it exists.
  const ColumnSet& media = data.columns("message_media");
  sql += ", " + optional_column(media, "mm", "file_size") + ", " +
         optional_column_as(media, "mm", "media_duration", "duration") + ", " +
         optional_column_as(media, "mm", "mime_type", "mime");
  for (const auto& [table, key, name] : EXISTS_TABLES)
    sql += exists_column(data, table, key, name, filled);
  return sql;
}

// The answer holds for the moment of the call: a table that gets its first row later stays out of
// the queries built from this set. EXISTS stops at the first row, so large tables cost no more
// than small ones.
TableSet filled_side_tables(WhatsAppData& data) {
  std::vector<const char*> tables;
  for (const SideTable& side : SIDE_TABLES) tables.push_back(side.table);
  for (const auto& exists : EXISTS_TABLES) tables.push_back(exists[0]);
  TableSet filled;
  for (const char* table : tables) {
    // A table the database lacks must be skipped, because a SELECT from it could not be prepared.
    if (data.columns(table).empty()) continue;
    Statement st = data.conn.prepare(std::string("SELECT EXISTS (SELECT 1 FROM ") + table + ")");
    if (st.step() && st.get_int(0) != 0) filled.insert(table);
  }
  return filled;
}

// Positions are looked up once here so that reading a row needs no search by name. They hold only
// for the statement given, or for one with the same column list. "sender" comes from the caller's
// query and the rest from android_extras_columns.
ExtrasColumns::ExtrasColumns(const Statement& st)
    : sender(st.column("sender")),
      sys_action(st.column("sys_action")),
      sys_value_row(st.column("sys_value_row")),
      sys_old_data(st.column("sys_old_data")),
      sys_number_row(st.column("sys_number_row")),
      sys_old_jid(st.column("sys_old_jid")),
      sys_new_jid(st.column("sys_new_jid")),
      sys_blocked(st.column("sys_blocked")),
      sys_photo_row(st.column("sys_photo_row")),
      sys_me_joined(st.column("sys_me_joined")),
      q_key(st.column("q_key")),
      q_from_me(st.column("q_from_me")),
      q_sender(st.column("q_sender")),
      q_text(st.column("q_text")),
      q_caption(st.column("q_caption")),
      q_type(st.column("q_type")),
      q_chat(st.column("q_chat")),
      q_parent_chat(st.column("q_parent_chat")),
      edit_row(st.column("edit_row")),
      edited_at(st.column("edited_at")),
      revoked_row(st.column("revoked_row")),
      view_once_row(st.column("view_once_row")),
      poll_row(st.column("poll_row")),
      poll_selectable(st.column("poll_selectable")),
      call_row(st.column("call_row")),
      file_size(st.column("file_size")),
      duration(st.column("duration")),
      mime(st.column("mime")),
      has_add_on(st.column("has_add_on")),
      has_mentions(st.column("has_mentions")) {}

Notice android_code_notice(std::optional<std::int64_t> code, const Chat& chat, std::string actor,
                           const std::string& text) {
  Notice n;
  n.code = code;
  n.actor = std::move(actor);
  // Only in a group does 11 mean a creation. Any other code, or none, leaves the default kind, and
  // the raw code is kept in each case.
  if (code == 11 && chat.kind == ChatKind::group) {
    n.kind = NoticeKind::group_created;
    n.new_value = text;
  }
  return n;
}

// The caller must have set m.pk, m.kind and m.text before this, as notices, polls and mentions are
// read by them. The steps that change the kind run in order of precedence: a call first, then a
// poll over it, and a deletion over everything.
void add_android_extras(Message& m, const Statement& row, const ExtrasColumns& c,
                        WhatsAppData& data, const Chat& chat, const AndroidNames& who,
                        bool first_copy) {
  add_media_details(m, row, c);
  m.view_once = !row.is_null(c.view_once_row);
  if (!row.is_null(c.edit_row)) {
    m.edited = true;
    m.edited_unix = android_unix(number(row, c.edited_at));
  }
  if (m.kind == MessageKind::system) {
    m.notice = system_notice(m, row, c, data, chat, who);
    m.event = m.notice->code;
  }
  // The call_log row may be gone although the message still points to it. The kind then stays as
  // it was, and a message already of kind call gets an empty Call below, so that a reader finds
  // one there.
  if (auto call = code(row, c.call_row)) m.call = android_call(data, *call, who);
  if (m.call) m.kind = MessageKind::call;
  if (m.kind == MessageKind::call && !m.call) m.call = Call{};
  if (!row.is_null(c.q_key)) m.quote = read_quote(row, c, data, chat, who);
  if (!row.is_null(c.poll_row)) {
    m.kind = MessageKind::poll;
    m.poll = read_poll(row, c, data, m.pk, chat, who);
  }
  // The has_ flags spare most messages a query of their own. Reactions are read for the first copy
  // of a message only, so that further copies do not repeat them.
  if (first_copy && flag(row, c.has_add_on)) m.reactions = read_reactions(data, m.pk, chat, who);
  if (flag(row, c.has_mentions) && !m.text.empty()) add_mentions(m, data, who);
  // Whatever the row was, it was taken back for everyone.
  if (!row.is_null(c.revoked_row)) m.kind = MessageKind::deleted;
}

}  // namespace talvex
