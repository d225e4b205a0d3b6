#include "reading/android_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "platform/errors.h"
#include "platform/files.h"
#include "reading/android_calls.h"
#include "reading/android_extras.h"
#include "reading/chat_counts.h"
#include "reading/row_order.h"
#include "reading/row_values.h"

namespace talvex {
namespace {

// The pair of jid_map columns that this database uses: (LID row, phone-number row).
std::optional<std::pair<const char*, const char*>> lid_columns(const ColumnSet& columns) {
  if (columns.count("lid_row_id") && columns.count("jid_row_id"))
    return std::pair{"lid_row_id", "jid_row_id"};
  if (columns.count("lid_jid_row_id") && columns.count("pn_jid_row_id"))
    return std::pair{"lid_jid_row_id", "pn_jid_row_id"};
  return std::nullopt;
}

// `grouped`: the messages' counts and last times per chat (GroupedRows).
std::string chats_sql(WhatsAppData& data, const std::string& grouped) {
  return "SELECT c._id AS _id, j.raw_string AS raw_string, j.type AS type, c.subject AS subject, " +
         optional_column(data.columns("chat"), "c", "archived") + ", " +
         optional_column(data.columns("chat"), "c", "hidden") +
         ", n.count AS count, n.last AS last FROM chat c "
         "JOIN jid j ON j._id = c.jid_row_id LEFT JOIN " +
         grouped + " n ON n.chat_row_id = c._id";
}

// The rows of one chat's messages (bound to ?1), shared by the message query and its count so
// that both see the same rows: a message with several contact cards is several rows.
// The extras' joins (of the `extras` side tables), which add no rows, are left out of the count.
std::string messages_from(WhatsAppData& data, const TableSet* extras = nullptr) {
  std::string sql =
      " FROM message m LEFT JOIN jid j ON j._id = m.sender_jid_row_id "
      "LEFT JOIN message_media mm ON mm.message_row_id = m._id";
  if (!data.columns("message_location").empty())
    sql += " LEFT JOIN message_location ml ON ml.message_row_id = m._id";
  if (!data.columns("message_vcard").empty())
    sql += " LEFT JOIN message_vcard mv ON mv.message_row_id = m._id";
  if (extras) sql += android_extras_joins(data, *extras);
  return sql + " WHERE m.chat_row_id = ?";
}

// The walk over the rest of a long chat held back for its order (row_order.h): the times of its
// rows after a row key (?2).
constexpr const char* REST_WALK_SQL =
    "SELECT timestamp FROM message WHERE chat_row_id = ?1 AND _id > ?2 ORDER BY _id";

// By row key (`by_key`), which the chat's index gives without a sort, or in time order; both with
// the same result columns. `filled`: the side tables with rows (filled_side_tables).
std::string messages_sql(WhatsAppData& data, bool by_key, const TableSet& filled) {
  const bool vcard = !data.columns("message_vcard").empty();
  std::string sql =
      "SELECT m._id AS _id, m.from_me AS from_me, m.timestamp AS timestamp, "
      "m.text_data AS text_data, m.message_type AS message_type, j.raw_string AS sender";
  for (const char* column : {"status", "starred", "key_id"})
    sql += ", " + optional_column(data.columns("message"), "m", column);
  for (const char* column : {"file_path", "media_name"})
    sql += ", " + optional_column(data.columns("message_media"), "mm", column);
  for (const char* column : {"latitude", "longitude"})
    sql += ", " + optional_column(data.columns("message_location"), "ml", column);
  sql += ", " + optional_column(data.columns("message_vcard"), "mv", "vcard");
  sql += android_extras_columns(data, filled);
  sql += messages_from(data, &filled) + (by_key ? " ORDER BY m._id" : " ORDER BY m.timestamp, m._id");
  // The cards of one message in the order they were stored, so that their files are numbered
  // the same way on every run.
  if (vcard) sql += ", mv.rowid";
  return sql;
}

struct MessageColumns {
  int pk, from_me, timestamp, text, type, sender, status, starred, key_id, file_path, media_name,
      lat, lon, vcard;
  explicit MessageColumns(const Statement& st)
      : pk(st.column("_id")),
        from_me(st.column("from_me")),
        timestamp(st.column("timestamp")),
        text(st.column("text_data")),
        type(st.column("message_type")),
        sender(st.column("sender")),
        status(st.column("status")),
        starred(st.column("starred")),
        key_id(st.column("key_id")),
        file_path(st.column("file_path")),
        media_name(st.column("media_name")),
        lat(st.column("latitude")),
        lon(st.column("longitude")),
        vcard(st.column("vcard")) {}
};

// Fills `m`, fresh from clear_for_next_row, from the current row.
void read_message(Message& m, const Statement& row, const MessageColumns& c, const Chat& chat,
                  const AndroidNames& who, SenderNameCache& senders, std::size_t cap) {
  m.pk = row.get_int(c.pk);
  auto [when, unix_time] = android_times(number(row, c.timestamp));
  m.when = when;
  m.unix_time = unix_time;
  m.from_me = flag(row, c.from_me);
  std::optional<std::int64_t> type = code_or_zero(row, c.type);
  m.mtype = type.value_or(0);
  m.kind = lookup(ANDROID_TYPE_KIND, type).value_or(MessageKind::other);
  const std::optional<std::int64_t> status = code_or_zero(row, c.status);
  if (status == 6 && m.kind == MessageKind::text) m.kind = MessageKind::system;
  m.text = capped_view(row, c.text, cap, m.text_cut);
  assign_optional_text(m.media_local, row, c.file_path);
  if (m.media_local && m.media_local->empty()) m.media_local.reset();
  m.media_title = row.get_view(c.media_name);
  m.vcard = capped_view(row, c.vcard, cap, m.vcard_cut);
  m.vcard_name = vcard_full_name(m.vcard);
  m.lat = coordinate(row, c.lat);
  m.lon = coordinate(row, c.lon);
  if (m.from_me) m.status = lookup(ANDROID_STATUS, status).value_or("");
  m.starred = flag(row, c.starred);
  m.key_id = row.get_view(c.key_id);
  set_android_sender(m, row.get_view(c.sender), chat, who, &senders);
}

bool is_hidden_stub(WhatsAppData& data, std::int64_t chat) {
  Statement& st = data.prepared(
      "SELECT EXISTS (SELECT 1 FROM message WHERE chat_row_id = ? AND message_type IS NOT 7)");
  st.bind(1, chat);
  return st.step() && st.get_int(0) == 0;
}

// The reader of the 2021 layout: the chat, jid and message tables.
class AndroidReader : public ChatReader {
 public:
  explicit AndroidReader(WhatsAppData& data) : ChatReader(data), names_(data) {}

  std::vector<Chat> chats() override;

  std::int64_t count_messages(const Chat& chat) override {
    return count_rows(data(), messages_from(data()), chat.pk) +
           count_outside_calls(data(), chat, CallPlacement::by_message);
  }

  void for_each_message(const Chat& chat, const MessageSink& sink, std::size_t cap) override {
    const AndroidNames& who = names_.get();
    Statement& by_key = data().prepared(query(true));
    by_key.bind(1, chat.pk);
    const MessageColumns columns(by_key);
    const ExtrasColumns extras(by_key);
    std::optional<std::int64_t> last;
    SenderNameCache senders;
    const auto read = [&](const Statement& row, Message& m) {
      read_message(m, row, columns, chat, who, senders, cap);
      add_android_extras(m, row, extras, data(), chat, who, m.pk != last);
      last = m.pk;
    };
    const auto rest_in_order = [&](OrderCheck& check, std::int64_t after) {
      Statement& walk = data().prepared(REST_WALK_SQL);
      walk.bind(1, chat.pk).bind(2, after);
      check.read_from({0});
      return rows_in_order(walk, check);
    };
    const auto ordered = [&]() -> Statement& {
      return data().prepared(query(false)).bind(1, chat.pk);
    };
    stream_android_chat(
        data(), chat, who, CallPlacement::by_message,
        [&](const TimedSink& hand) {
          held_.read({by_key, {columns.timestamp}, columns.pk, columns.timestamp, rest_in_order},
                     ordered, [&] { last.reset(); }, read, hand);
        },
        sink);
  }

 private:
  // The message query by row key or in time order, assembled once: which side tables hold rows
  // does not change while the reader lives.
  const std::string& query(bool by_key) {
    if (queries_[0].empty()) {
      const TableSet filled = filled_side_tables(data());
      queries_ = {messages_sql(data(), false, filled), messages_sql(data(), true, filled)};
    }
    return queries_[by_key ? 1 : 0];
  }

  AndroidNameCache names_;
  HeldChat held_;
  std::array<std::string, 2> queries_;
};

std::vector<Chat> AndroidReader::chats() {
  WhatsAppData& store = data();
  const GroupedRows grouped(store.conn, store.db_path, "message", "chat_row_id", "timestamp",
                            default_count_plan());
  Statement st = store.conn.prepare(chats_sql(store, grouped.sql()));
  return android_chat_list(st, "raw_string", names_.get(), [&store](const Chat& chat) {
    return is_hidden_stub(store, chat.pk);
  });
}

// Messages of a chat that could be listed: not the app's placeholder row (which has no chat)
// and not the status feed.
constexpr const char* NEW_CHAT_ROWS =
    "SELECT 1 FROM message m JOIN chat c ON c._id = m.chat_row_id JOIN jid j ON j._id = "
    "c.jid_row_id WHERE j.raw_string IS NOT 'status@broadcast'";
// Any old row but the placeholder: status updates there mean the old table is the one in use.
constexpr const char* OLD_ANY_ROWS = "SELECT 1 FROM messages WHERE key_remote_jid IS NOT '-1'";

bool has_real_rows(const Database& db, const char* rows) {
  Statement st = db.prepare(std::string("SELECT EXISTS (") + rows + ")");
  return st.step() && st.get_int(0) != 0;
}

}  // namespace

TableSet android_tables(WhatsAppData& data) {
  TableSet tables;
  Statement st = data.conn.prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
  while (st.step()) tables.insert(st.get_text(0));
  return tables;
}

NameMap android_names(const WhatsAppData& data) {
  NameMap names;
  const fs::path file = data.work / "wa.db";
  if (!is_file(file)) return names;
  try {
    Database db = Database::open_readonly(file);
    const ColumnSet columns = table_columns(db, "wa_contacts");
    Statement st =
        db.prepare("SELECT jid, " + optional_column(columns, "w", "display_name") + ", " +
                   optional_column(columns, "w", "wa_name") + " FROM wa_contacts w");
    while (st.step()) {
      std::optional<std::string> name = st.get_optional_text(1);
      if (!name) name = st.get_optional_text(2);
      std::string jid = st.get_text(0);
      if (jid.empty() || !name || name->empty()) continue;
      names.emplace(std::move(jid), std::move(*name));
    }
  } catch (const DatabaseError&) {
    // Names are a nicety: people are then shown by their numbers.
  }
  return names;
}

LidMap android_lid_map(WhatsAppData& data) {
  LidMap lids;
  const auto pair = lid_columns(data.columns("jid_map"));
  if (!pair) return lids;
  try {
    Statement st = data.conn.prepare(
        std::string("SELECT l.raw_string, p.raw_string FROM jid_map m JOIN jid l ON l._id = m.") +
        pair->first + " JOIN jid p ON p._id = m." + pair->second);
    while (st.step()) {
      std::string lid = st.get_text(0), phone = st.get_text(1);
      if (!lid.empty() && !phone.empty()) lids.insert_or_assign(std::move(lid), std::move(phone));
    }
  } catch (const DatabaseError&) {
    lids.clear();
  }
  return lids;
}

std::string android_display(std::string_view jid, const NameMap& names, const LidMap& lids) {
  std::string person(jid);
  if (auto mapped = lids.find(person); mapped != lids.end()) person = mapped->second;
  if (auto name = names.find(person); name != names.end() && !name->second.empty())
    return name->second;
  if (std::string phone = jid_phone(person); !phone.empty()) return phone;
  if (person.ends_with("@lid")) return unknown_lid_name(person);
  return person.substr(0, person.find('@'));
}

std::vector<Chat> android_chat_list(Statement& st, const char* jid_column, const AndroidNames& who,
                                    const std::function<bool(const Chat&)>& holds_only_notices) {
  const int pk = st.column("_id"), raw = st.column(jid_column), type = st.column("type"),
            subject = st.column("subject"), archived = st.column("archived"),
            count = st.column("count"), last = st.column("last"), hidden = st.column("hidden");
  std::vector<Chat> chats;
  while (st.step()) {
    Chat chat;
    chat.jid = st.get_text(raw);
    const std::optional<std::int64_t> jid_type = code(st, type);
    chat.count = code(st, count).value_or(0);
    if (chat.jid == "status@broadcast" || jid_type == 11 || chat.count == 0) continue;
    chat.pk = st.get_int(pk);
    if (flag(st, hidden) && holds_only_notices(chat)) continue;
    chat.kind = android_chat_kind(chat.jid, jid_type);
    chat.name = android_chat_name(chat.jid, chat.kind, st.get_text(subject), who);
    chat.last_date = android_dt(number(st, last));
    chat.last_unix = android_unix(number(st, last));
    chat.archived = flag(st, archived);
    chats.push_back(std::move(chat));
  }
  sort_newest_first(chats);
  assign_folders(chats);
  return chats;
}

const AndroidNames& AndroidNameCache::get() {
  if (!names_) names_ = AndroidNames{android_names(data_), android_lid_map(data_)};
  return *names_;
}

ChatKind android_chat_kind(const std::string& jid, std::optional<std::int64_t> jid_type) {
  if (jid_type == 1 || jid.ends_with("@g.us")) return ChatKind::group;
  if (jid.ends_with("@broadcast")) return ChatKind::broadcast;
  return ChatKind::chat;
}

std::string android_chat_name(const std::string& jid, ChatKind kind,
                              const std::string& subject, const AndroidNames& who) {
  std::string name;
  if (kind != ChatKind::chat) name = std::string(trim_space(subject));
  if (name.empty()) name = android_display(jid, who.names, who.lids);
  if (kind == ChatKind::chat) return name;
  // Only the group's own address was found; its last digits tell such groups apart.
  if (name == jid.substr(0, jid.find('@')) || name.find('@') != std::string::npos)
    name = unnamed_chat_name(kind, jid);
  return name;
}

std::string vcard_full_name(std::string_view card) {
  for (std::size_t start = 0; start < card.size();) {
    std::size_t end = std::min(card.find('\n', start), card.size());
    std::string_view line = card.substr(start, end - start);
    if (line.size() > 3 && line.starts_with("FN:")) return std::string(trim_space(line.substr(3)));
    start = end + 1;
  }
  return {};
}

void set_android_sender(Message& m, std::string_view sender_jid, const Chat& chat,
                        const AndroidNames& who, SenderNameCache* cache) {
  if (m.from_me) {
    m.sender = "You";
    m.sender_jid = sender_jid;
  } else if (chat.kind == ChatKind::chat) {
    m.sender = chat.name;
    m.sender_jid = chat.jid;
  } else if (sender_jid.empty()) {
    m.sender = "Unknown";
    m.sender_jid.clear();
  } else if (!cache) {
    m.sender = android_display(sender_jid, who.names, who.lids);
    m.sender_jid = sender_jid;
  } else {
    auto known = cache->find(sender_jid);
    if (known == cache->end())
      known = cache->emplace(sender_jid, android_display(sender_jid, who.names, who.lids)).first;
    m.sender = known->second;
    m.sender_jid = sender_jid;
  }
}

std::unique_ptr<ChatReader> make_android_reader(WhatsAppData& data) {
  const TableSet tables = android_tables(data);
  const bool current = tables.count("chat") && tables.count("message");
  const bool old = tables.count("messages") > 0;
  // Databases migrated in 2020-2022 have the new tables but keep every message in the old one,
  // the new one holding only the app's placeholder row.
  if (current && (!old || has_real_rows(data.conn, NEW_CHAT_ROWS)))
    return std::make_unique<AndroidReader>(data);
  if (old && (!current || has_real_rows(data.conn, OLD_ANY_ROWS)))
    return make_android_old_reader(data);
  if (current) return std::make_unique<AndroidReader>(data);
  throw UserError(std::string(ANDROID_NOT_CHAT_DB));
}

}  // namespace talvex
