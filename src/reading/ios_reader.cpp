#include "reading/ios_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string>

#include "platform/ascii.h"
#include "platform/text.h"
#include "reading/chat_counts.h"
#include "reading/ios_extras.h"
#include "reading/row_order.h"
#include "reading/row_values.h"

namespace talvex {
namespace {

// The columns of a table that the query joins, none for a table it does not.
const ColumnSet& joined_columns(WhatsAppData& data, const std::string& table, bool joined) {
  static const ColumnSet NONE;
  return joined ? data.columns(table) : NONE;
}

std::string chat_name(const Chat& chat, const std::optional<std::string>& partner,
                      const WhatsAppData& data, const NameMap& names) {
  std::string name;
  if (!chat.jid.empty()) {
    name = display_name(chat.jid, {partner}, data.contacts, names);
  } else {
    name = std::string(trim_space(partner.value_or("")));
    if (name.empty()) name = "Chat " + std::to_string(chat.pk);
  }
  if (chat.kind != ChatKind::chat && matches_jid_re(name)) {
    // Only a bare JID was found; the name that stands for it comes from its digits.
    name = unnamed_chat_name(chat.kind, chat.jid.empty() ? name : chat.jid);
  }
  return name;
}

bool joins_members(WhatsAppData& data) {
  return data.columns("ZWAMESSAGE").count("ZGROUPMEMBER") &&
         !data.columns("ZWAGROUPMEMBER").empty();
}

bool joins_media(WhatsAppData& data) {
  return data.columns("ZWAMESSAGE").count("ZMEDIAITEM") && !data.columns("ZWAMEDIAITEM").empty();
}

bool joins_info(WhatsAppData& data) {
  return data.columns("ZWAMESSAGE").count("ZMESSAGEINFO") &&
         !data.columns("ZWAMESSAGEINFO").empty();
}

// Rows that only carry a reaction: their type, and neither text nor a media file.
std::string reaction_carrier(WhatsAppData& data) {
  const bool media = joins_media(data) && data.columns("ZWAMEDIAITEM").count("ZMEDIALOCALPATH");
  return std::string("COALESCE(m.ZMESSAGETYPE, 0) IN (46, 66) AND COALESCE(m.ZTEXT, '') = ''") +
         (media ? " AND COALESCE(i.ZMEDIALOCALPATH, '') = ''" : "");
}

// The rows of one chat's messages (bound to ?1), shared by the message query and its count so
// that both see the same rows.
std::string messages_from(WhatsAppData& data) {
  std::string sql = " FROM ZWAMESSAGE m";
  if (joins_members(data)) sql += " LEFT JOIN ZWAGROUPMEMBER g ON g.Z_PK = m.ZGROUPMEMBER";
  if (joins_media(data)) sql += " LEFT JOIN ZWAMEDIAITEM i ON i.Z_PK = m.ZMEDIAITEM";
  if (joins_info(data)) sql += " LEFT JOIN ZWAMESSAGEINFO r ON r.Z_PK = m.ZMESSAGEINFO";
  return sql + " WHERE m.ZCHATSESSION = ? AND NOT (" + reaction_carrier(data) + ")";
}

// The sort columns of a chat's messages, then the row key last, so that messages stored with
// equal times keep one order on every run.
bool has_sort(WhatsAppData& data) { return data.columns("ZWAMESSAGE").count("ZSORT") > 0; }
std::string sort_columns(WhatsAppData& data) {
  return has_sort(data) ? "m.ZSORT, m.ZMESSAGEDATE" : "m.ZMESSAGEDATE";
}

// The walk over the rest of a long chat held back for its order (row_order.h): the sort columns
// of its rows after a row key (?2).
std::string rest_walk_sql(WhatsAppData& data) {
  return "SELECT " + sort_columns(data) +
         " FROM ZWAMESSAGE m WHERE m.ZCHATSESSION = ?1 AND m.Z_PK > ?2 ORDER BY m.Z_PK";
}

}  // namespace

std::string ios_messages_sql(WhatsAppData& data, bool by_row_key) {
  const bool members = joins_members(data), media = joins_media(data);
  std::string sql =
      "SELECT m.Z_PK AS Z_PK, m.ZISFROMME AS ZISFROMME, m.ZMESSAGEDATE AS ZMESSAGEDATE, "
      "m.ZTEXT AS ZTEXT, m.ZMESSAGETYPE AS ZMESSAGETYPE, m.ZFROMJID AS ZFROMJID";
  for (const char* column :
       {"ZGROUPEVENTTYPE", "ZPUSHNAME", "ZMESSAGESTATUS", "ZSTARRED", "ZSTANZAID", "ZSORT"})
    sql += ", " + optional_column(data.columns("ZWAMESSAGE"), "m", column);
  for (const char* column : {"ZCONTACTNAME", "ZMEMBERJID"})
    sql += ", " + optional_column(joined_columns(data, "ZWAGROUPMEMBER", members), "g", column);
  for (const char* column : {"ZMEDIALOCALPATH", "ZTITLE", "ZVCARDNAME", "ZLATITUDE", "ZLONGITUDE",
                             "ZMEDIAURL", "ZFILESIZE", "ZMOVIEDURATION", "ZMETADATA"})
    sql += ", " + optional_column(joined_columns(data, "ZWAMEDIAITEM", media), "i", column);
  sql += ", " + optional_column(joined_columns(data, "ZWAMEDIAITEM", media), "i", "ZVCARDSTRING");
  // The joined item's own key, NULL exactly where the row has no item: then every other column
  // of the item is NULL too, and the reader need not ask for each of them.
  sql += media ? ", i.Z_PK AS MEDIA_ROW" : ", NULL AS MEDIA_ROW";
  sql += ", " + optional_column(joined_columns(data, "ZWAMESSAGEINFO", joins_info(data)), "r",
                                "ZRECEIPTINFO");
  sql += messages_from(data) + " ORDER BY ";
  return sql + (by_row_key ? "m.Z_PK" : sort_columns(data) + ", m.Z_PK");
}

namespace {

// JID -> key of the chats that chats() lists, the first one for a JID that two share.
std::map<std::string, std::int64_t> listed_chat_jids(WhatsAppData& data) {
  Statement st = data.conn.prepare(
      "SELECT Z_PK, ZCONTACTJID, ZSESSIONTYPE, " +
      optional_column(data.columns("ZWACHATSESSION"), "ZWACHATSESSION", "ZREMOVED") +
      " FROM ZWACHATSESSION WHERE ZCONTACTJID IS NOT NULL AND ZCONTACTJID <> '' ORDER BY Z_PK");
  std::map<std::string, std::int64_t> out;
  while (st.step()) {
    if (!lookup(SESSION_KINDS, code(st, 2)) || flag(st, 3)) continue;
    out.emplace(st.get_text(1), st.get_int(0));
  }
  return out;
}

// Positions of the message query's result columns, looked up by name once per query.
struct MessageColumns {
  int pk, from_me, date, text, type, from_jid, event, push_name, status, starred, stanza, sort,
      contact_name, member_jid, local_path, title, vcard_name, vcard, lat, lon, url, file_size,
      duration, metadata, receipt, media_row;
  explicit MessageColumns(const Statement& st)
      : pk(st.column("Z_PK")),
        from_me(st.column("ZISFROMME")),
        date(st.column("ZMESSAGEDATE")),
        text(st.column("ZTEXT")),
        type(st.column("ZMESSAGETYPE")),
        from_jid(st.column("ZFROMJID")),
        event(st.column("ZGROUPEVENTTYPE")),
        push_name(st.column("ZPUSHNAME")),
        status(st.column("ZMESSAGESTATUS")),
        starred(st.column("ZSTARRED")),
        stanza(st.column("ZSTANZAID")),
        sort(st.column("ZSORT")),
        contact_name(st.column("ZCONTACTNAME")),
        member_jid(st.column("ZMEMBERJID")),
        local_path(st.column("ZMEDIALOCALPATH")),
        title(st.column("ZTITLE")),
        vcard_name(st.column("ZVCARDNAME")),
        vcard(st.column("ZVCARDSTRING")),
        lat(st.column("ZLATITUDE")),
        lon(st.column("ZLONGITUDE")),
        url(st.column("ZMEDIAURL")),
        file_size(st.column("ZFILESIZE")),
        duration(st.column("ZMOVIEDURATION")),
        metadata(st.column("ZMETADATA")),
        receipt(st.column("ZRECEIPTINFO")),
        media_row(st.column("MEDIA_ROW")) {}
};

// The names of a group's senders as display_name gives them, kept for the chat: one person
// writes many rows, and the name only changes when the row's candidates do.
class SenderNames {
 public:
  SenderNames(const WhatsAppData& data, const NameMap& push) : data_(data), push_(push) {}

  const std::string& name(std::string_view jid, std::optional<std::string_view> contact_name,
                          std::optional<std::string_view> push_name) {
    auto it = known_.find(jid);
    if (it == known_.end()) it = known_.emplace(std::string(jid), Known{}).first;
    Known& known = it->second;
    if (!known.name || !same(known.contact_name, contact_name) ||
        !same(known.push_name, push_name)) {
      known.contact_name = text_of(contact_name);
      known.push_name = text_of(push_name);
      known.name = display_name(jid, {known.contact_name, known.push_name}, data_.contacts, push_);
    }
    return *known.name;
  }

 private:
  struct Known {
    std::optional<std::string> contact_name, push_name, name;
  };
  static bool same(const std::optional<std::string>& a, std::optional<std::string_view> b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  }
  static std::optional<std::string> text_of(std::optional<std::string_view> text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
  }

  const WhatsAppData& data_;
  const NameMap& push_;
  std::map<std::string, Known, std::less<>> known_;
};

std::optional<std::string_view> optional_view(const Statement& row, int i) {
  if (row.is_null(i)) return std::nullopt;
  return row.get_view(i);
}

void set_sender(Message& m, const Statement& row, const MessageColumns& c, const Chat& chat,
                SenderNames& names) {
  if (m.from_me) {
    m.sender = "You";
    return;
  }
  if (chat.kind == ChatKind::chat) {
    m.sender = chat.name;
    m.sender_jid = chat.jid;
    return;
  }
  std::optional<std::string_view> member = nonempty_view(row, c.member_jid);
  if (!member) member = nonempty_view(row, c.from_jid);
  m.sender_jid = member.value_or("");
  m.sender = names.name(m.sender_jid, optional_view(row, c.contact_name),
                        optional_view(row, c.push_name));
}

constexpr std::int64_t VIEW_ONCE_TYPE = 38;
constexpr std::int64_t VIEW_ONCE_VOICE_TYPE = 53;
constexpr std::int64_t CALL_TYPE = 59;

// A view-once item of type 38 is a photo unless its file is a video.
bool is_video_file(const std::optional<std::string>& path) {
  if (!path) return false;
  const std::string name = ascii_lower(*path);
  for (std::string_view ending : {".mp4", ".mov", ".m4v", ".3gp"})
    if (name.size() >= ending.size() &&
        name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
      return true;
  return false;
}

// A stored size or length: a positive number; the store writes 0 where it has none.
std::optional<double> positive(const Statement& row, int i) {
  std::optional<double> value = number(row, i);
  if (!value || !std::isfinite(*value) || *value <= 0) return std::nullopt;
  return value;
}

// Sets `to`, empty from clear_for_next_row, to a text column: most of a row's texts are
// empty, and leaving those alone skips a string assignment each.
void set_text(std::string& to, std::string_view text) {
  if (!text.empty()) to.assign(text);
}

// Whether the row has a media item. Most rows do not, and then every column of the item is NULL,
// which is what clear_for_next_row left in a record.
bool has_media_item(const Statement& row, const MessageColumns& c) {
  return !row.is_null(c.media_row);
}

// The columns of the row's media item.
void read_media_item(Message& m, const Statement& row, const MessageColumns& c, std::size_t cap) {
  assign_optional_text(m.media_local, row, c.local_path);
  set_text(m.media_title, row.get_view(c.title));
  set_text(m.vcard_name, row.get_view(c.vcard_name));
  set_text(m.vcard, capped_view(row, c.vcard, cap, m.vcard_cut));
  set_text(m.url, row.get_view(c.url));
  m.lat = coordinate(row, c.lat);
  m.lon = coordinate(row, c.lon);
  if (std::optional<double> size = positive(row, c.file_size); size && *size < 9e18)
    m.media_size = static_cast<std::int64_t>(*size);
  m.media_duration = positive(row, c.duration);
}

// Fills `m`, fresh from clear_for_next_row, from the current row.
void read_message(Message& m, const Statement& row, const MessageColumns& c, const Chat& chat,
                  SenderNames& names, std::size_t cap) {
  m.pk = row.get_int(c.pk);
  m.unix_time = apple_unix(number(row, c.date));
  m.from_me = flag(row, c.from_me);
  const std::optional<std::int64_t> type = code_or_zero(row, c.type);
  m.mtype = type.value_or(0);
  m.kind = lookup(TYPE_KIND, type).value_or(MessageKind::other);
  set_text(m.text, capped_view(row, c.text, cap, m.text_cut));
  if (has_media_item(row, c)) read_media_item(m, row, c, cap);
  std::optional<std::int64_t> status = code_or_zero(row, c.status);
  set_text(m.status, lookup(STATUS, status).value_or(""));
  m.starred = flag(row, c.starred);
  set_text(m.key_id, row.get_view(c.stanza));
  m.view_once = m.mtype == VIEW_ONCE_TYPE || m.mtype == VIEW_ONCE_VOICE_TYPE;
  if (m.mtype == VIEW_ONCE_TYPE && is_video_file(m.media_local)) m.kind = MessageKind::video;
  set_sender(m, row, c, chat, names);
}

// What reading one chat keeps from row to row.
struct ChatScope {
  const Chat& chat;
  IosNaming naming;
  bool seen_intro = false;  // a type-10 row came already
};

// The iPhone store's reader: push names, the owner's JID and the call history are read once,
// on first need, and kept.
class IosReader : public ChatReader {
 public:
  explicit IosReader(WhatsAppData& data) : ChatReader(data) {}

  std::vector<Chat> chats() override;

  std::int64_t count_messages(const Chat& chat) override {
    return count_rows(data(), messages_from(data()), chat.pk) +
           static_cast<std::int64_t>(calls_of(chat).size());
  }

  void for_each_message(const Chat& chat, const MessageSink& sink, std::size_t cap) override;

 private:
  const NameMap& names() {
    if (!names_) names_ = pushnames(data());
    return *names_;
  }
  // The queries of a chat's messages, assembled once: the store's tables and columns do not
  // change while the reader lives.
  enum class Query { by_key, ordered, rest_walk };
  const std::string& query(Query which) {
    if (queries_[0].empty())
      queries_ = {ios_messages_sql(data(), true), ios_messages_sql(data(), false),
                  rest_walk_sql(data())};
    return queries_[static_cast<std::size_t>(which)];
  }
  const std::string& owner_jid();
  const std::vector<CallRecord>& calls_of(const Chat& chat);
  void add_extras(Message& m, const Statement& row, const MessageColumns& c, ChatScope& scope,
                  std::size_t cap);
  void add_notice(Message& m, const Statement& row, const MessageColumns& c, ChatScope& scope);
  std::optional<Quote> quote_of(const Message& m, std::string_view metadata, const ChatScope& scope,
                                std::size_t cap);
  std::string subject_of(const Chat& chat);

  std::optional<NameMap> names_;
  std::optional<std::string> owner_jid_;
  std::optional<CallsByChat> calls_;
  HeldChat held_;
  std::array<std::string, 3> queries_;
};

void IosReader::for_each_message(const Chat& chat, const MessageSink& sink, std::size_t cap) {
  const NameMap& push = names();
  ChatScope scope{chat, IosNaming{chat, data().contacts, push, owner_jid()}};
  const std::vector<CallRecord>& calls = calls_of(chat);
  std::size_t next_call = 0;
  auto hand_calls_until = [&](std::optional<double> unix_time) {
    for (; next_call < calls.size(); ++next_call) {
      const std::optional<double> at = apple_unix(calls[next_call].apple_time);
      if (unix_time && (!at || *at > *unix_time)) return;
      Message call = call_message(calls[next_call], scope.naming);
      sink(call);
    }
  };
  const auto hand = [&](Message& m, std::optional<double>) {
    // Messages without a time leave the calls where they are: the next dated one places them.
    if (m.unix_time) hand_calls_until(m.unix_time);
    sink(m);
  };
  Statement& by_key = data().prepared(query(Query::by_key));
  by_key.bind(1, chat.pk);
  const MessageColumns columns(by_key);
  SenderNames senders(data(), push);
  const auto read = [&](const Statement& row, Message& m) {
    read_message(m, row, columns, chat, senders, cap);
    add_extras(m, row, columns, scope, cap);
  };
  const auto rest_in_order = [&](OrderCheck& check, std::int64_t after) {
    Statement& walk = data().prepared(query(Query::rest_walk));
    walk.bind(1, chat.pk).bind(2, after);
    check.read_from(has_sort(data()) ? std::vector<int>{0, 1} : std::vector<int>{0});
    return rows_in_order(walk, check);
  };
  const auto ordered = [&]() -> Statement& {
    return data().prepared(query(Query::ordered)).bind(1, chat.pk);
  };
  const std::vector<int> sort = has_sort(data()) ? std::vector<int>{columns.sort, columns.date}
                                                 : std::vector<int>{columns.date};
  held_.read({by_key, sort, columns.pk, -1, rest_in_order}, ordered,
             [&] { scope.seen_intro = false; }, read, hand);
  hand_calls_until(std::nullopt);
}

void IosReader::add_extras(Message& m, const Statement& row, const MessageColumns& c,
                           ChatScope& scope, std::size_t cap) {
  add_notice(m, row, c, scope);
  if (!row.is_null(c.receipt)) m.reactions = ios_reactions(row.get_view(c.receipt), scope.naming);
  if (!row.is_null(c.media_row) && !row.is_null(c.metadata))
    m.quote = quote_of(m, row.get_view(c.metadata), scope, cap);
}

void IosReader::add_notice(Message& m, const Statement& row, const MessageColumns& c,
                           ChatScope& scope) {
  const std::int64_t type = m.mtype;
  // A call row of the chat itself tells nothing of the call but that it happened.
  if (m.kind == MessageKind::call) m.call = Call{};
  if (type != GROUP_NOTICE_TYPE && type != INTRO_NOTICE_TYPE && type != CALL_TYPE) return;
  // The store sets the event code on ordinary rows too, where it means nothing.
  m.event = code(row, c.event);
  if (type == CALL_TYPE) return;
  std::string actor;
  if (std::optional<std::string> member = nonempty_text(row, c.member_jid))
    actor = scope.naming.name_of(*member, row.get_optional_text(c.contact_name));
  const bool first_intro = type == INTRO_NOTICE_TYPE && !scope.seen_intro;
  if (type == INTRO_NOTICE_TYPE) scope.seen_intro = true;
  Notice notice = ios_notice(type, m.event, first_intro, scope.chat, actor, {});
  if (notice.kind == NoticeKind::group_created) notice.new_value = subject_of(scope.chat);
  m.notice = std::move(notice);
}

std::optional<Quote> IosReader::quote_of(const Message& m, std::string_view metadata,
                                         const ChatScope& scope, std::size_t cap) {
  std::optional<StoredQuote> stored = stored_quote(metadata);
  if (!stored) return std::nullopt;
  Quote quote;
  quote.sender = scope.naming.name_of(stored->sender_jid);
  quote.text = std::string(cut_at_character(stored->text, cap));
  // Content that tells nothing (none stored, or of an unknown kind) makes no claim.
  quote.kind = stored->kind.value_or(MessageKind::other);
  if (stored->stanza_id.empty() || !data().columns("ZWAMESSAGE").count("ZSTANZAID")) return quote;
  // Stanza ids are unique per sender only: the row of the quoted sender's side wins.
  Statement& st = data().prepared(
      "SELECT Z_PK, ZMESSAGEDATE, ZMESSAGETYPE FROM ZWAMESSAGE "
      "WHERE ZSTANZAID = ?1 AND ZCHATSESSION = ?2 AND Z_PK <> ?3 "
      "ORDER BY (COALESCE(ZISFROMME, 0) <> 0) = ?4 DESC, Z_PK LIMIT 1");
  st.bind(1, std::string_view(stored->stanza_id));
  st.bind(2, scope.chat.pk);
  st.bind(3, m.pk);
  const bool mine = !owner_jid().empty() && stored->sender_jid == owner_jid();
  st.bind(4, std::int64_t{stored->sender_jid.empty() ? -1 : mine ? 1 : 0});
  if (!st.step()) return quote;
  quote.target_pk = st.get_int(0);
  quote.target_unix = apple_unix(number(st, 1));
  std::optional<std::int64_t> type = code_or_zero(st, 2);
  if (std::optional<MessageKind> kind = lookup(TYPE_KIND, type)) quote.kind = *kind;
  return quote;
}

std::string IosReader::subject_of(const Chat& chat) {
  Statement& st = data().prepared("SELECT ZPARTNERNAME FROM ZWACHATSESSION WHERE Z_PK = ?");
  st.bind(1, chat.pk);
  return st.step() ? std::string(trim_space(st.get_text(0))) : std::string();
}

const std::string& IosReader::owner_jid() {
  if (owner_jid_) return *owner_jid_;
  owner_jid_.emplace();
  if (!data().columns("ZWAMESSAGE").count("ZTOJID")) return *owner_jid_;
  // Incoming messages of one-to-one chats are addressed to the phone's owner.
  Statement st = data().conn.prepare(
      "SELECT m.ZTOJID FROM ZWAMESSAGE m JOIN ZWACHATSESSION s ON s.Z_PK = m.ZCHATSESSION "
      "WHERE s.ZSESSIONTYPE = 0 AND COALESCE(m.ZISFROMME, 0) = 0 "
      "AND m.ZTOJID LIKE '%_@s.whatsapp.net' LIMIT 1");
  if (st.step()) *owner_jid_ = st.get_text(0);
  return *owner_jid_;
}

const std::vector<CallRecord>& IosReader::calls_of(const Chat& chat) {
  static const std::vector<CallRecord> NONE;
  if (!calls_) {
    calls_.emplace();
    if (!data().call_history.empty())
      *calls_ = read_call_history(data().call_history, listed_chat_jids(data()));
  }
  auto it = calls_->find(chat.pk);
  return it == calls_->end() ? NONE : it->second;
}

std::vector<Chat> IosReader::chats() {
  WhatsAppData& store = data();
  const ColumnSet& sessions = store.columns("ZWACHATSESSION");
  Statement st = store.conn.prepare(
      "SELECT Z_PK, ZCONTACTJID, ZPARTNERNAME, ZSESSIONTYPE, ZLASTMESSAGEDATE, " +
      optional_column(sessions, "ZWACHATSESSION", "ZARCHIVED") + ", " +
      optional_column(sessions, "ZWACHATSESSION", "ZREMOVED") + " FROM ZWACHATSESSION");
  std::map<std::int64_t, std::int64_t> counts =
      rows_per_chat(store.conn, store.db_path, "ZWAMESSAGE", "ZCHATSESSION", default_count_plan());
  const NameMap& push = names();
  const int pk = st.column("Z_PK"), jid = st.column("ZCONTACTJID"),
            partner = st.column("ZPARTNERNAME"), type = st.column("ZSESSIONTYPE"),
            last = st.column("ZLASTMESSAGEDATE"), archived = st.column("ZARCHIVED"),
            removed = st.column("ZREMOVED");
  std::vector<Chat> chats;
  while (st.step()) {
    std::optional<ChatKind> kind = lookup(SESSION_KINDS, code(st, type));
    if (!kind || flag(st, removed)) continue;
    Chat chat;
    chat.pk = st.get_int(pk);
    chat.jid = st.get_text(jid);
    chat.kind = *kind;
    chat.name = chat_name(chat, st.get_optional_text(partner), store, push);
    auto count = counts.find(chat.pk);
    chat.count = count == counts.end() ? 0 : count->second;
    chat.last_date = apple_dt(number(st, last));
    chat.last_unix = apple_unix(number(st, last));
    chat.archived = flag(st, archived);
    chats.push_back(std::move(chat));
  }
  sort_newest_first(chats);
  assign_folders(chats);
  return chats;
}

}  // namespace

NameMap pushnames(WhatsAppData& data) {
  NameMap names;
  if (!data.conn.has_table("ZWAPROFILEPUSHNAME")) return names;
  Statement st = data.conn.prepare(
      "SELECT ZJID, ZPUSHNAME FROM ZWAPROFILEPUSHNAME "
      "WHERE ZJID IS NOT NULL AND ZPUSHNAME IS NOT NULL");
  while (st.step()) names[st.get_text(0)] = st.get_text(1);
  return names;
}

std::unique_ptr<ChatReader> make_ios_reader(WhatsAppData& data) {
  return std::make_unique<IosReader>(data);
}

}  // namespace talvex
