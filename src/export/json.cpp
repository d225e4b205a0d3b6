/*
 * Builds the JSON of an export as text by plain concatenation, with no document tree. Small
 * helpers turn single values into JSON text, an object builder and an array template join such
 * pieces, and the record functions nest them into chats and messages. That text takes two routes:
 * a chat's messages are streamed to a file one at a time, while the list of chats is returned as
 * one string. The streamed file is valid JSON only after the constructor, the adds and finish()
 * have run in that order, because the opening and closing brackets are written by different calls.
 */
#include "export/json.h"

#include <cmath>

#include "export/extra_words.h"
#include "export/numbers.h"
#include "export/search_data.h"
#include "export/zone.h"

namespace talvex {
namespace {

// Indexed by the numeric value of a notice's kind, so the order here must follow that enum, and a
// new kind needs its word at the matching position. The words are part of the output format.
constexpr std::string_view NOTICE_WORDS[] = {
    "group_created",   "member_added",       "member_removed",
    "member_left",     "member_joined_link", "subject_changed",
    "picture_changed", "number_changed",     "security_code_changed",
    "encryption",      "disappearing_on",    "disappearing_off",
    "blocked",         "unblocked",          "group_event",
};
// Indexed by the numeric value of a call's outcome, under the same rule as the notice words.
constexpr std::string_view OUTCOME_WORDS[] = {"unknown", "answered", "missed", "declined"};

// js_string writes only escapes that JSON has too (\", \\, \n, \uXXXX).
std::string str(std::string_view value) { return js_string(value); }

// JSON has no form for NaN or infinity, so these become null just like an absent value.
std::string num(const std::optional<double>& value) {
  return value && std::isfinite(*value) ? shortest_double(*value) : "null";
}

std::string integer(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) : "null";
}

std::string boolean(bool value) { return value ? "true" : "false"; }

std::string utc(const std::optional<double>& unix_time) {
  return unix_time && std::isfinite(*unix_time) ? str(utc_iso(*unix_time)) : "null";
}

// An object built key by key.
class Object {
 public:
  // `json` goes in as it stands and must already be valid JSON; only the key is quoted here.
  // Repeated keys are not detected. A length of 1 means that only the opening brace is there, so
  // the first pair gets no comma.
  Object& add(std::string_view key, std::string_view json) {
    text_ += text_.size() == 1 ? "" : ",";
    text_.append(str(key)).append(":").append(json);
    return *this;
  }
  // Returns a closed copy; text_ itself stays open.
  std::string done() { return text_ + "}"; }

 private:
  std::string text_ = "{";
};

// `item` must return a std::string, since the separator before it is a plain character pointer.
// For two elements giving 1 and 2, the text grows from "[" (length 1, no comma) to "[1", then
// "[1,2", and is closed as "[1,2]". An empty list gives "[]".
template <typename List, typename Item>
std::string array(const List& list, Item&& item) {
  std::string out = "[";
  for (const auto& element : list) out += (out.size() == 1 ? "" : ",") + item(element);
  return out + "]";
}

std::string strings(const std::vector<std::string>& list) { return array(list, str); }

// The words are in English whatever language the pages use, so the JSON does not vary with it.
// They depend on the kind of chat, which is why it is passed down to here.
std::string notice_json(const Notice& n, ChatKind chat_kind) {
  return Object()
      .add("kind", str(NOTICE_WORDS[static_cast<int>(n.kind)]))
      .add("actor", str(n.actor))
      .add("member", str(n.member))
      .add("old_value", str(n.old_value))
      .add("new_value", str(n.new_value))
      .add("code", integer(n.code))
      .add("words", str(notice_words(n, chat_kind, Lang::en, value_as_is)))
      .done();
}

std::string call_json(const Call& c) {
  return Object()
      .add("video", boolean(c.video))
      .add("group", boolean(c.group))
      .add("outcome", str(OUTCOME_WORDS[static_cast<int>(c.outcome)]))
      .add("duration", num(c.duration))
      .add("result_code", integer(c.result_code))
      .add("participants", strings(c.participants))
      .done();
}

std::string quote_json(const Quote& q) {
  return Object()
      .add("target_pk", integer(q.target_pk))
      .add("target_unix", num(q.target_unix))
      .add("sender", str(q.sender))
      .add("text", str(q.text))
      .add("kind", str(kind_word(q.kind)))
      .done();
}

std::string reaction_json(const Reaction& r) {
  return Object()
      .add("emoji", str(r.emoji))
      .add("who", str(r.who))
      .add("who_jid", str(r.who_jid))
      .add("unix_time", num(r.unix_time))
      .add("time_utc", utc(r.unix_time))
      .done();
}

std::string poll_json(const Poll& p) {
  return Object()
      .add("multiple", boolean(p.multiple))
      .add("options", array(p.options,
                            [](const PollOption& o) {
                              return Object()
                                  .add("name", str(o.name))
                                  .add("votes", std::to_string(o.votes))
                                  .add("voters", strings(o.voters))
                                  .done();
                            }))
      .done();
}

// Calls `json` only when there is a value, so the record functions need no check for absence.
template <typename T, typename F>
std::string maybe(const std::optional<T>& value, F&& json) {
  return value ? json(*value) : "null";
}

// The message's own fields, before its extras.
void add_basics(Object& o, const Message& m) {
  // "time" comes from the message's calendar time and "time_utc" from its Unix time, so either can
  // be null without the other. Plain string fields that are empty come out as "", not null;
  // "media_local" is optional and can be either.
  o.add("pk", std::to_string(m.pk))
      .add("time", m.when ? str(m.when->format("%Y-%m-%d %H:%M:%S")) : "null")
      .add("time_utc", utc(m.unix_time))
      .add("unix_time", num(m.unix_time))
      .add("utc_offset", m.utc_offset ? std::to_string(*m.utc_offset) : "null")
      .add("from_me", boolean(m.from_me))
      .add("sender", str(m.sender))
      .add("sender_jid", str(m.sender_jid))
      .add("type", str(kind_word(m.kind)))
      .add("raw_type", std::to_string(m.mtype))
      .add("text", str(m.text))
      .add("text_cut", boolean(m.text_cut))
      .add("media_local", m.media_local ? str(*m.media_local) : "null")
      .add("media_file", str(m.export_file))
      .add("media_title", str(m.media_title))
      .add("media_size", integer(m.media_size))
      .add("media_duration", num(m.media_duration))
      .add("media_mime", str(m.media_mime))
      .add("vcard_name", str(m.vcard_name))
      .add("vcard", str(m.vcard))
      .add("vcard_cut", boolean(m.vcard_cut))
      .add("latitude", num(m.lat))
      .add("longitude", num(m.lon))
      .add("url", str(m.url))
      .add("status", str(m.status))
      .add("starred", boolean(m.starred))
      .add("key_id", str(m.key_id))
      .add("event", integer(m.event));
}

}  // namespace

// The result must end with the object's own closing brace: json_export cuts off that last
// character to append more keys.
std::string json_chat(const Chat& chat) {
  return Object()
      .add("pk", std::to_string(chat.pk))
      .add("jid", str(chat.jid))
      .add("name", str(chat.name))
      .add("kind", str(chat_kind_word(chat.kind)))
      .add("archived", boolean(chat.archived))
      .add("rows", std::to_string(chat.count))
      .add("last_date", chat.last_date ? str(chat.last_date->format("%Y-%m-%d %H:%M:%S")) : "null")
      .add("folder", str(chat.folder))
      .done();
}

std::string json_message(const Message& m, ChatKind chat_kind) {
  Object o;
  add_basics(o, m);
  o.add("notice", maybe(m.notice, [&](const Notice& n) { return notice_json(n, chat_kind); }))
      .add("call", maybe(m.call, call_json))
      .add("quote", maybe(m.quote, quote_json))
      .add("reactions", array(m.reactions, reaction_json))
      .add("poll", maybe(m.poll, poll_json))
      .add("edited", boolean(m.edited))
      .add("edited_unix", num(m.edited_unix))
      .add("edited_utc", utc(m.edited_unix))
      .add("view_once", boolean(m.view_once))
      .add("mentions", array(m.mentions, [](const auto& mention) {
             return Object()
                 .add("token", str(mention.first))
                 .add("name", str(mention.second))
                 .done();
           }));
  return o.done();
}

// Writes the head at once and leaves the "messages" array open for add().
JsonMessagesFile::JsonMessagesFile(const std::filesystem::path& path, const Chat& chat,
                                   WriteBehind* behind)
    : file_(path, PAGE_LINE_BREAK, behind), chat_(chat) {
  file_.write("{\"format\":" + str(JSON_FORMAT) + ",\"version\":" + std::to_string(JSON_VERSION) +
              ",\n\"chat\":" + json_chat(chat) + ",\n\"messages\":[");
}

void JsonMessagesFile::add(const Message& m) {
  // The line break or comma goes before a message, not after it, so no trailing comma is left
  // whichever message is the last. The counter is compared before it is raised: the first message
  // sees 0 and gets only the line break.
  text_ = count_++ == 0 ? "\n" : ",\n";
  text_ += json_message(m, chat_.kind);
  file_.write(text_);
}

// Call once, after the last add(). The count stands at the end because it is known only then, and
// the commit must follow the closing text for the file to be complete under its name.
void JsonMessagesFile::finish() {
  file_.write("\n],\n\"count\":" + std::to_string(count_) + "}\n");
  file_.commit();
}

std::string json_export(const std::vector<Chat>& chats,
                        const std::map<std::int64_t, std::int64_t>& counts,
                        std::string_view export_name, std::string_view source_label,
                        std::string_view zone) {
  std::string list = array(chats, [&](const Chat& chat) {
    const auto it = counts.find(chat.pk);
    std::string object = json_chat(chat);
    // Reopens the finished object by dropping its "}", so that {"pk":7,...,"folder":"a"} goes on
    // as ,"messages":0,"messages_file":"chats/a/messages.json"}. A chat missing from `counts` gets
    // 0.
    object.pop_back();
    return object + ",\"messages\":" + std::to_string(it == counts.end() ? 0 : it->second) +
           ",\"messages_file\":" + str("chats/" + chat.folder + "/messages.json") + "}";
  });
  return Object()
             .add("format", str(JSON_FORMAT))
             .add("version", std::to_string(JSON_VERSION))
             .add("name", str(export_name))
             .add("source", str(source_label))
             .add("timezone", str(zone))
             .add("chats", list)
             .done() +
         "\n";
}

}  // namespace talvex
