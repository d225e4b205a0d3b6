// The Android layout before 2021: every message in "messages", keyed to its chat by the chat's
// JID (key_remote_jid), chats in "chat_list". Databases caught halfway through the move to the
// new layout keep their messages here but list chats in "chat" + "jid" and may keep attachments
// in "message_media", keyed by the old messages._id.

#include <cmath>
#include <string>
#include <utility>

#include "reading/android_calls.h"
#include "reading/android_extras.h"
#include "reading/android_reader.h"
#include "reading/chat_counts.h"
#include "reading/java_file.h"
#include "reading/row_order.h"
#include "reading/row_values.h"

namespace talvex {
namespace {

// The chats with their message counts and last dates: from chat + jid when the database fills
// them (the halfway databases keep them current), else from chat_list.
// `grouped`: the messages' counts and last times per chat (GroupedRows).
std::string chats_sql(WhatsAppData& data, const std::string& grouped) {
  const bool listed = data.columns("chat").empty() || data.columns("jid").empty() ||
                      !data.conn.prepare("SELECT 1 FROM chat LIMIT 1").step();
  const ColumnSet& columns = data.columns(listed ? "chat_list" : "chat");
  std::string sql = listed ? "SELECT c._id AS _id, c.key_remote_jid AS jid, NULL AS type, "
                           : "SELECT c._id AS _id, j.raw_string AS jid, j.type AS type, ";
  sql += optional_column(columns, "c", "subject") + ", " +
         optional_column(columns, "c", "archived") + ", " +
         optional_column(columns, "c", "hidden") + ", n.count AS count, n.last AS last";
  sql += listed ? " FROM chat_list c" : " FROM chat c JOIN jid j ON j._id = c.jid_row_id";
  return sql + " JOIN " + grouped + " n ON n.key_remote_jid = " +
         (listed ? "c.key_remote_jid" : "j.raw_string");
}

bool has_quotes(WhatsAppData& data) {
  return data.columns("messages").count("quoted_row_id") &&
         data.columns("messages_quotes").count("key_id");
}

constexpr std::pair<const char*, const char*> QUOTE_COLUMNS[] = {
    {"key_id", "q_key"},           {"key_from_me", "q_from_me"},
    {"remote_resource", "q_sender"}, {"data", "q_text"},
    {"media_caption", "q_caption"}, {"media_wa_type", "q_type"},
    {"key_remote_jid", "q_chat"},
};

// The rows of one chat's messages (its JID bound to ?1): a message with several contact cards
// is several rows.
std::string messages_from(WhatsAppData& data, bool quotes = false) {
  std::string sql = " FROM messages m";
  if (data.columns("message_media").count("message_row_id"))
    sql += " LEFT JOIN message_media mm ON mm.message_row_id = m._id";
  if (data.columns("messages_vcards").count("message_row_id"))
    sql += " LEFT JOIN messages_vcards mv ON mv.message_row_id = m._id";
  if (quotes && has_quotes(data))
    sql += " LEFT JOIN messages_quotes mq ON mq._id = m.quoted_row_id AND m.quoted_row_id > 0";
  return sql + " WHERE m.key_remote_jid = ?";
}

// The copy of the quoted message that a reply keeps, under names of its own.
std::string quote_columns(WhatsAppData& data) {
  static const ColumnSet NONE;
  const ColumnSet& copy = has_quotes(data) ? data.columns("messages_quotes") : NONE;
  std::string sql;
  for (const auto& [column, name] : QUOTE_COLUMNS)
    sql += ", " + optional_column_as(copy, "mq", column, name);
  return sql;
}

// The walk over the rest of a long chat held back for its order (row_order.h): the times of its
// rows after a row key (?2).
constexpr const char* REST_WALK_SQL =
    "SELECT timestamp FROM messages WHERE key_remote_jid = ?1 AND _id > ?2 ORDER BY _id";

// By row key (`by_key`), which the index on the chat's JID and the row key gives without a sort,
// or in time order; both with the same result columns.
std::string messages_sql(WhatsAppData& data, bool by_key) {
  const ColumnSet& old = data.columns("messages");
  std::string sql = "SELECT m._id AS _id, " + optional_column(old, "m", "key_from_me") + ", " +
                    optional_column(old, "m", "timestamp") + ", m.data AS data";
  for (const char* column :
       {"media_wa_type", "remote_resource", "status", "starred", "media_name", "media_caption",
        "media_size", "media_duration", "media_mime_type", "latitude", "longitude", "key_id"})
    sql += ", " + optional_column(old, "m", column);
  const bool joined = data.columns("message_media").count("message_row_id") > 0;
  static const ColumnSet NONE;
  const ColumnSet& media = joined ? data.columns("message_media") : NONE;
  // The new table's media name under its own alias, so that both names can be read.
  sql += ", " + optional_column(media, "mm", "file_path") + ", " +
         (media.count("media_name") ? "mm.media_name" : "NULL") + " AS mm_media_name";
  const bool cards = data.columns("messages_vcards").count("vcard") > 0;
  sql += ", " + (cards ? std::string("mv.vcard AS vcard") : std::string("NULL AS vcard"));
  // The serialized object's file path lies within its first few hundred bytes; as a blob, its
  // bytes come whole whether the app stored them as text or not.
  sql += old.count("thumb_image")
             ? ", substr(CAST(m.thumb_image AS BLOB), 1, 4096) AS thumb_image"
             : ", NULL AS thumb_image";
  sql += quote_columns(data);
  sql += messages_from(data, true) + (by_key ? " ORDER BY m._id" : " ORDER BY m.timestamp, m._id");
  if (cards) sql += ", mv._id";
  return sql;
}

struct MessageColumns {
  int pk, from_me, timestamp, text, type, sender, status, starred, media_name, caption, size,
      duration, mime, lat, lon, key_id, file_path, mm_name, vcard, thumb, q_key, q_from_me,
      q_sender, q_text, q_caption, q_type, q_chat;
  explicit MessageColumns(const Statement& st)
      : pk(st.column("_id")),
        from_me(st.column("key_from_me")),
        timestamp(st.column("timestamp")),
        text(st.column("data")),
        type(st.column("media_wa_type")),
        sender(st.column("remote_resource")),
        status(st.column("status")),
        starred(st.column("starred")),
        media_name(st.column("media_name")),
        caption(st.column("media_caption")),
        size(st.column("media_size")),
        duration(st.column("media_duration")),
        mime(st.column("media_mime_type")),
        lat(st.column("latitude")),
        lon(st.column("longitude")),
        key_id(st.column("key_id")),
        file_path(st.column("file_path")),
        mm_name(st.column("mm_media_name")),
        vcard(st.column("vcard")),
        thumb(st.column("thumb_image")),
        q_key(st.column("q_key")),
        q_from_me(st.column("q_from_me")),
        q_sender(st.column("q_sender")),
        q_text(st.column("q_text")),
        q_caption(st.column("q_caption")),
        q_type(st.column("q_type")),
        q_chat(st.column("q_chat")) {}
};

// media_wa_type was stored as TEXT in 2018: a code is any stored whole number.
std::optional<std::int64_t> type_code(const Statement& row, int i) {
  const std::optional<double> value = number(row, i);
  if (!value || !std::isfinite(*value) || *value != std::floor(*value)) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

bool has_file(MessageKind kind) {
  switch (kind) {
    case MessageKind::image:
    case MessageKind::video:
    case MessageKind::audio:
    case MessageKind::document:
    case MessageKind::gif:
    case MessageKind::sticker:
      return true;
    default:
      return false;
  }
}

void read_content(Message& m, const Statement& row, const MessageColumns& c, std::size_t cap) {
  std::string data = capped_text(row, c.text, cap, m.text_cut);
  m.vcard = capped_text(row, c.vcard, cap, m.vcard_cut);
  m.media_title = nonempty_text(row, c.media_name).value_or(row.get_text(c.mm_name));
  if (m.kind == MessageKind::contact && m.vcard.empty()) {
    // A single card before messages_vcards: the card is the row's own data.
    m.vcard = std::move(data);
    m.vcard_cut = m.text_cut;
    m.text_cut = false;
  } else {
    m.text = data.empty() ? row.get_text(c.caption) : std::move(data);
  }
  m.vcard_name = m.kind == MessageKind::contact && !m.media_title.empty()
                     ? m.media_title
                     : vcard_full_name(m.vcard);
  m.media_local = nonempty_text(row, c.file_path);
  if (!m.media_local && has_file(m.kind))
    m.media_local = serialized_media_path(row.get_text(c.thumb));
  m.lat = coordinate(row, c.lat);
  m.lon = coordinate(row, c.lon);
}

MessageKind kind_of(const Statement& row, int i) {
  const std::optional<std::int64_t> type = row.is_null(i) ? 0 : type_code(row, i);
  return lookup(ANDROID_TYPE_KIND, type).value_or(MessageKind::other);
}

// The live row of a quoted copy, in the chat being read: the copy's key with its sender side
// first, each side in turn so that the app's key index (chat, from_me, key) finds it.
void find_quoted(Quote& q, WhatsAppData& data, const std::string& key, bool from_me,
                 const Chat& chat) {
  for (const bool side : {from_me, !from_me}) {
    Statement& st = data.prepared(
        "SELECT _id, timestamp FROM messages WHERE key_remote_jid = ? AND key_from_me = ? AND "
        "key_id = ? ORDER BY _id LIMIT 1");
    st.bind(1, chat.jid).bind(2, std::int64_t{side}).bind(3, key);
    if (!st.step()) continue;
    q.target_pk = st.get_int(0);
    q.target_unix = android_unix(number(st, 1));
    return;
  }
}

std::optional<Quote> read_quote(const Statement& row, const MessageColumns& c,
                                WhatsAppData& data, const Chat& chat, const AndroidNames& who) {
  if (row.is_null(c.q_key)) return std::nullopt;
  Quote q;
  Message quoted;
  quoted.from_me = flag(row, c.q_from_me);
  set_android_sender(quoted, row.get_text(c.q_sender), chat, who);
  q.sender = quoted.sender;
  q.kind = kind_of(row, c.q_type);
  q.text = nonempty_text(row, c.q_text).value_or(row.get_text(c.q_caption));
  if (q.kind == MessageKind::contact) q.text = vcard_full_name(q.text);
  const std::string in = row.get_text(c.q_chat);
  if (in.empty() || in == chat.jid)
    find_quoted(q, data, row.get_text(c.q_key), quoted.from_me, chat);
  return q;
}

void read_media_details(Message& m, const Statement& row, const MessageColumns& c) {
  if (auto size = code(row, c.size); size && *size > 0) m.media_size = size;
  if (auto seconds = number(row, c.duration); seconds && *seconds > 0) m.media_duration = seconds;
  m.media_mime = row.get_text(c.mime);
}

// System rows keep their event code where media rows keep their size. Their remote_resource
// is the creator of a new group; on other codes it only names the member the row concerns.
void read_system(Message& m, const Statement& row, const MessageColumns& c, const Chat& chat) {
  m.event = code(row, c.size);
  const bool stored = m.from_me || (chat.kind != ChatKind::chat && !m.sender_jid.empty());
  m.notice = android_code_notice(m.event, chat, stored ? m.sender : "", m.text);
  if (m.notice->kind != NoticeKind::group_created && !m.from_me)
    m.notice->member = std::exchange(m.notice->actor, "");
}

Message read_message(const Statement& row, const MessageColumns& c, WhatsAppData& data,
                     const Chat& chat, const AndroidNames& who, std::size_t cap) {
  Message m;
  m.pk = row.get_int(c.pk);
  m.when = android_dt(number(row, c.timestamp));
  m.unix_time = android_unix(number(row, c.timestamp));
  m.from_me = flag(row, c.from_me);
  m.mtype = (row.is_null(c.type) ? 0 : type_code(row, c.type)).value_or(0);
  m.kind = kind_of(row, c.type);
  m.key_id = row.get_text(c.key_id);
  const std::optional<std::int64_t> status = code_or_zero(row, c.status);
  // The old call row is a system row too, but says what it is by its type.
  const bool system = status == 6 && m.kind != MessageKind::call;
  if (system) m.kind = MessageKind::system;
  read_content(m, row, c, cap);
  if (m.from_me) m.status = std::string(lookup(ANDROID_STATUS, status).value_or(""));
  m.starred = flag(row, c.starred);
  set_android_sender(m, row.get_text(c.sender), chat, who);
  if (system)
    read_system(m, row, c, chat);
  else
    read_media_details(m, row, c);
  if (m.kind == MessageKind::call) m.call = Call{};
  m.quote = read_quote(row, c, data, chat, who);
  return m;
}

bool is_hidden_stub(WhatsAppData& data, const std::string& jid) {
  Statement& st = data.prepared(
      "SELECT EXISTS (SELECT 1 FROM messages WHERE key_remote_jid = ? AND status IS NOT 6)");
  st.bind(1, jid);
  return st.step() && st.get_int(0) == 0;
}

class AndroidOldReader : public ChatReader {
 public:
  explicit AndroidOldReader(WhatsAppData& data) : ChatReader(data), names_(data) {}

  std::vector<Chat> chats() override;

  std::int64_t count_messages(const Chat& chat) override {
    Statement& st = data().prepared("SELECT COUNT(*)" + messages_from(data()));
    st.bind(1, chat.jid);
    return (st.step() ? st.get_int(0) : 0) +
           count_outside_calls(data(), chat, CallPlacement::by_jid);
  }

  void for_each_message(const Chat& chat, const MessageSink& sink, std::size_t cap) override {
    const AndroidNames& who = names_.get();
    Statement& by_key = data().prepared(messages_sql(data(), true));
    by_key.bind(1, chat.jid);
    const MessageColumns columns(by_key);
    const auto read = [&](const Statement& row, Message& m) {
      m = read_message(row, columns, data(), chat, who, cap);
    };
    const auto rest_in_order = [&](OrderCheck& check, std::int64_t after) {
      Statement& walk = data().prepared(REST_WALK_SQL);
      walk.bind(1, chat.jid).bind(2, after);
      check.read_from({0});
      return rows_in_order(walk, check);
    };
    const auto ordered = [&]() -> Statement& {
      return data().prepared(messages_sql(data(), false)).bind(1, chat.jid);
    };
    stream_android_chat(
        data(), chat, who, CallPlacement::by_jid,
        [&](const TimedSink& hand) {
          held_.read({by_key, {columns.timestamp}, columns.pk, columns.timestamp, rest_in_order},
                     ordered, [] {}, read, hand);
        },
        sink);
  }

 private:
  AndroidNameCache names_;
  HeldChat held_;
};

std::vector<Chat> AndroidOldReader::chats() {
  WhatsAppData& store = data();
  const GroupedRows grouped(store.conn, store.db_path, "messages", "key_remote_jid", "timestamp",
                            default_count_plan());
  Statement st = store.conn.prepare(chats_sql(store, grouped.sql()));
  return android_chat_list(st, "jid", names_.get(), [&store](const Chat& chat) {
    return is_hidden_stub(store, chat.jid);
  });
}

}  // namespace

std::unique_ptr<ChatReader> make_android_old_reader(WhatsAppData& data) {
  return std::make_unique<AndroidOldReader>(data);
}

}  // namespace talvex
