#include "reading/ios_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string>

#include "reading/row_values.h"

namespace talvex {
namespace {

// The columns of a table that the query joins, none for a table it does not.
const ColumnSet& joined_columns(WhatsAppData& data, const std::string& table, bool joined) {
  static const ColumnSet NONE;
  return joined ? data.columns(table) : NONE;
}

std::map<std::int64_t, std::int64_t> message_counts(const Database& db) {
  std::map<std::int64_t, std::int64_t> counts;
  Statement st = db.prepare(
      "SELECT ZCHATSESSION, COUNT(Z_PK) FROM ZWAMESSAGE WHERE ZCHATSESSION IS NOT NULL "
      "GROUP BY ZCHATSESSION");
  while (st.step()) counts[st.get_int(0)] += st.get_int(1);
  return counts;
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

// The rows of one chat's messages (bound to ?1), shared by the message query and its count so
// that both see the same rows.
std::string messages_from(WhatsAppData& data) {
  std::string sql = " FROM ZWAMESSAGE m";
  if (joins_members(data)) sql += " LEFT JOIN ZWAGROUPMEMBER g ON g.Z_PK = m.ZGROUPMEMBER";
  if (joins_media(data)) sql += " LEFT JOIN ZWAMEDIAITEM i ON i.Z_PK = m.ZMEDIAITEM";
  return sql + " WHERE m.ZCHATSESSION = ?";
}

std::string messages_sql(WhatsAppData& data, std::size_t cap) {
  const bool members = joins_members(data), media = joins_media(data);
  std::string sql =
      "SELECT m.Z_PK AS Z_PK, m.ZISFROMME AS ZISFROMME, m.ZMESSAGEDATE AS ZMESSAGEDATE, " +
      capped_column("m.ZTEXT", "ZTEXT", cap) +
      ", m.ZMESSAGETYPE AS ZMESSAGETYPE, m.ZFROMJID AS ZFROMJID";
  for (const char* column : {"ZGROUPEVENTTYPE", "ZPUSHNAME", "ZMESSAGESTATUS", "ZSTARRED"})
    sql += ", " + optional_column(data.columns("ZWAMESSAGE"), "m", column);
  for (const char* column : {"ZCONTACTNAME", "ZMEMBERJID"})
    sql += ", " + optional_column(joined_columns(data, "ZWAGROUPMEMBER", members), "g", column);
  for (const char* column : {"ZMEDIALOCALPATH", "ZTITLE", "ZVCARDNAME", "ZLATITUDE", "ZLONGITUDE",
                             "ZMEDIAURL"})
    sql += ", " + optional_column(joined_columns(data, "ZWAMEDIAITEM", media), "i", column);
  sql += ", " + (media && data.columns("ZWAMEDIAITEM").count("ZVCARDSTRING")
                     ? capped_column("i.ZVCARDSTRING", "ZVCARDSTRING", cap)
                     : std::string("NULL AS ZVCARDSTRING"));
  sql += messages_from(data) + " ORDER BY ";
  if (data.columns("ZWAMESSAGE").count("ZSORT")) sql += "m.ZSORT, ";
  // The row key last, so that messages stored with equal times keep one order on every run.
  return sql + "m.ZMESSAGEDATE, m.Z_PK";
}

// Positions of the message query's result columns, looked up by name once per query.
struct MessageColumns {
  int pk, from_me, date, text, type, from_jid, event, push_name, status, starred, contact_name,
      member_jid, local_path, title, vcard_name, vcard, lat, lon, url;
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
        contact_name(st.column("ZCONTACTNAME")),
        member_jid(st.column("ZMEMBERJID")),
        local_path(st.column("ZMEDIALOCALPATH")),
        title(st.column("ZTITLE")),
        vcard_name(st.column("ZVCARDNAME")),
        vcard(st.column("ZVCARDSTRING")),
        lat(st.column("ZLATITUDE")),
        lon(st.column("ZLONGITUDE")),
        url(st.column("ZMEDIAURL")) {}
};

void set_sender(Message& m, const Statement& row, const MessageColumns& c, const Chat& chat,
                const WhatsAppData& data, const NameMap& names) {
  if (m.from_me) {
    m.sender = "You";
    return;
  }
  if (chat.kind == ChatKind::chat) {
    m.sender = chat.name;
    m.sender_jid = chat.jid;
    return;
  }
  std::optional<std::string> member = nonempty_text(row, c.member_jid);
  if (!member) member = nonempty_text(row, c.from_jid);
  m.sender_jid = member.value_or("");
  m.sender = display_name(
      m.sender_jid, {row.get_optional_text(c.contact_name), row.get_optional_text(c.push_name)},
      data.contacts, names);
}

Message read_message(const Statement& row, const MessageColumns& c, const Chat& chat,
                     const WhatsAppData& data, const NameMap& names, std::size_t cap) {
  Message m;
  m.pk = row.get_int(c.pk);
  m.when = apple_dt(number(row, c.date));
  m.unix_time = apple_unix(number(row, c.date));
  m.from_me = flag(row, c.from_me);
  std::optional<std::int64_t> type = code(row, c.type);
  m.mtype = type.value_or(0);
  if (row.is_null(c.type)) type = 0;
  m.kind = lookup(TYPE_KIND, type).value_or(MessageKind::other);
  m.text = capped_text(row, c.text, cap, m.text_cut);
  m.media_local = row.get_optional_text(c.local_path);
  m.media_title = row.get_text(c.title);
  m.vcard_name = row.get_text(c.vcard_name);
  m.vcard = capped_text(row, c.vcard, cap, m.vcard_cut);
  m.url = row.get_text(c.url);
  m.lat = coordinate(row, c.lat);
  m.lon = coordinate(row, c.lon);
  std::optional<std::int64_t> status = row.is_null(c.status) ? 0 : code(row, c.status);
  m.status = std::string(lookup(STATUS, status).value_or(""));
  m.starred = flag(row, c.starred);
  m.event = code(row, c.event);
  set_sender(m, row, c, chat, data, names);
  return m;
}

// The iPhone store's reader: push names are read once, on first need, and kept.
class IosReader : public ChatReader {
 public:
  explicit IosReader(WhatsAppData& data) : ChatReader(data) {}

  std::vector<Chat> chats() override;

  std::int64_t count_messages(const Chat& chat) override {
    return count_rows(data(), messages_from(data()), chat.pk);
  }

  void for_each_message(const Chat& chat, const MessageSink& sink, std::size_t cap) override {
    const NameMap& push = names();
    Statement& st = data().prepared(messages_sql(data(), cap));
    st.bind(1, chat.pk);
    const MessageColumns columns(st);
    while (st.step()) {
      Message m = read_message(st, columns, chat, data(), push, cap);
      sink(m);
    }
  }

 private:
  const NameMap& names() {
    if (!names_) names_ = pushnames(data());
    return *names_;
  }
  std::optional<NameMap> names_;
};

std::vector<Chat> IosReader::chats() {
  WhatsAppData& store = data();
  const ColumnSet& sessions = store.columns("ZWACHATSESSION");
  Statement st = store.conn.prepare(
      "SELECT Z_PK, ZCONTACTJID, ZPARTNERNAME, ZSESSIONTYPE, ZLASTMESSAGEDATE, " +
      optional_column(sessions, "ZWACHATSESSION", "ZARCHIVED") + ", " +
      optional_column(sessions, "ZWACHATSESSION", "ZREMOVED") + " FROM ZWACHATSESSION");
  std::map<std::int64_t, std::int64_t> counts = message_counts(store.conn);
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
