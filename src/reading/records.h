#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/datetime.h"
#include "platform/text_scan.h"

namespace talvex {

// What the front ends say of an opened source whose chat list is empty.
inline constexpr const char* NO_CHATS = "This database holds no chats.";

// The most bytes of a message's text or of a contact card that the readers hand on. A longer
// one is cut to this at a character boundary and flagged, so that one absurd row cannot make
// an export hold gigabytes; real messages and cards stay far below it.
inline constexpr std::size_t TEXT_CAP = std::size_t{64} << 20;

// What a message is, the same set for every reader.
enum class MessageKind {
  text, image, video, audio, contact, location, system, link, document, gif, call, deleted,
  sticker, poll, other,
};

// The word that CSV files, pages and the window print for a kind: its enumerator's name.
constexpr std::string_view kind_word(MessageKind kind) {
  constexpr std::string_view WORDS[] = {
      "text", "image",  "video", "audio",   "contact", "location", "system", "link",
      "document", "gif", "call", "deleted", "sticker", "poll", "other",
  };
  return WORDS[static_cast<int>(kind)];
}

// What a conversation is.
enum class ChatKind { chat, group, broadcast };

// The word that CSV files, pages and the window print for a chat kind: its enumerator's name.
constexpr std::string_view chat_kind_word(ChatKind kind) {
  constexpr std::string_view WORDS[] = {"chat", "group", "broadcast"};
  return WORDS[static_cast<int>(kind)];
}

// One conversation, the same record for iPhone and Android data.
struct Chat {
  std::int64_t pk = 0;       // the chat's row key; unique within one opened source
  std::string jid;           // empty when the database has none
  std::string name;          // display name chosen by the naming rules
  ChatKind kind = ChatKind::chat;
  std::int64_t count = 0;    // message rows of the chat in the database
  std::optional<DateTime> last_date;  // local time of the last message
  std::optional<double> last_unix;    // the same instant in seconds since 1970 UTC
  bool archived = false;
  std::string folder;        // folder name inside an export; set by assign_folders
};

// What a notice says happened, the same set for every reader. A reader names an event only
// where the database's code for it is known; a code whose meaning is only guessed comes as
// `group_event` with the raw code, so that no page claims what the database does not say.
enum class NoticeKind {
  group_created,          // new_value: the group's subject when stored
  member_added,           // member: who was added; actor: who added them, when stored
  member_removed,         // member: who was removed; actor: who removed them
  member_left,            // member (or actor): who left
  member_joined_link,     // member (or actor): who joined through an invitation link
  subject_changed,        // old_value -> new_value where stored
  picture_changed,
  number_changed,         // old_value -> new_value: the numbers
  security_code_changed,  // member: whose code changed
  encryption,             // the end-to-end encryption notice at the start of a chat
  disappearing_on,        // new_value: the timer in seconds, as digits, when stored
  disappearing_off,
  blocked,
  unblocked,
  group_event,            // anything else: `code` and whatever text the row holds
};

// A system notice of a chat, with the names already resolved by the reader's naming rules.
struct Notice {
  NoticeKind kind = NoticeKind::group_event;
  std::string actor;       // who did it; "You" for the owner; empty when not stored
  std::string member;      // the member it concerns; empty when none
  std::string old_value;
  std::string new_value;
  std::optional<std::int64_t> code;  // the database's raw event code
};

// How a call ended, where the database says so with a known code.
enum class CallOutcome { unknown, answered, missed, declined };

// A voice or video call; its direction is the message's from_me.
struct Call {
  bool video = false;
  bool group = false;
  CallOutcome outcome = CallOutcome::unknown;
  std::optional<double> duration;           // seconds
  std::optional<std::int64_t> result_code;  // the database's raw outcome code
  std::vector<std::string> participants;    // names of the other parties of a group call
};

// One person's reaction under a message. A removed reaction is never handed on.
struct Reaction {
  std::string emoji;
  std::string who;  // "You" for the owner
  std::string who_jid;
  std::optional<double> unix_time;
};

// The message a reply quotes, as the reply's row stores it.
struct Quote {
  std::optional<std::int64_t> target_pk;  // the quoted message's pk in the same chat, when found
  std::optional<double> target_unix;      // its time, so that the export finds the page holding it
  std::string sender;                     // name of the quoted message's sender
  std::string text;                       // the stored snippet of its text; empty for media
  MessageKind kind = MessageKind::text;   // what the quoted message was, as far as stored
};

// One option of a poll (the question is the message's text).
struct PollOption {
  std::string name;
  std::int64_t votes = 0;
  std::vector<std::string> voters;  // names, where the database stores who voted what
};

struct Poll {
  std::vector<PollOption> options;
  bool multiple = false;  // more than one option may be chosen
};

// One message, the same record for iPhone and Android data.
struct Message {
  // Unique within the chat. Rows a reader builds from outside the chat's own table (calls kept
  // in a separate call history) get negative values.
  std::int64_t pk = 0;
  // The message's time as the export shows it, in its zone; readers leave it empty and give
  // only `unix_time`, which the export converts once, in the zone it shows.
  std::optional<DateTime> when;
  // The instant in seconds since 1970 UTC; absent where the database has none or this
  // computer's local time of it is beyond DateTime's years (DateTime::local_holds).
  std::optional<double> unix_time;
  std::optional<int> utc_offset;    // seconds east of UTC of `when`; set by the export
  bool from_me = false;
  std::string sender;       // "You" for own messages
  std::string sender_jid;
  std::int64_t mtype = 0;   // the source database's raw type code
  std::string text;
  MessageKind kind = MessageKind::text;
  std::optional<std::string> media_local;  // the database's relative media path
  std::string media_title;
  std::string vcard_name;
  std::string vcard;
  std::optional<double> lat;  // a stored 0.0 is absent
  std::optional<double> lon;
  std::string url;
  std::string status;  // "pending", "sent", "delivered", "read", "played" or empty
  bool starred = false;
  // The database's raw event code of a system row (for the CSV; pages show `notice`).
  std::optional<std::int64_t> event;
  std::string key_id;       // the messenger's own id of the message (stanza id), when stored
  std::optional<std::int64_t> media_size;  // bytes of the media file, as stored
  std::optional<double> media_duration;    // seconds of a voice note, audio or video
  std::string media_mime;
  std::optional<Notice> notice;    // set on system rows the reader understood
  std::optional<Call> call;        // set on call rows
  std::optional<Quote> quote;      // set on replies
  std::vector<Reaction> reactions;  // in the order they were made
  std::optional<Poll> poll;        // set on polls
  bool edited = false;             // the text was edited (the messenger keeps only the last text)
  std::optional<double> edited_unix;  // when, where stored
  // The edit's time as the export shows it, in the zone it shows `when` in (the edit may lie
  // across a daylight-saving change from the message); readers leave it empty.
  std::optional<DateTime> edited_when;
  bool view_once = false;          // sent to be viewed once
  // "@<digits>" as a mention appears in `text` -> the name of the person it names.
  std::vector<std::pair<std::string, std::string>> mentions;
  std::string export_file;  // path of the exported file relative to the chat's folder
  bool text_cut = false;    // the stored text was longer than the reader's cap
  bool vcard_cut = false;   // the stored contact card was longer than the reader's cap
  // What one walk over `text` found, set by the export as it hands the message to its writers
  // (which then need not each walk it again); readers leave it empty, and a writer walks the
  // text itself when it is.
  std::optional<TextScan> text_scan;
};

// Takes the messages of a chat one at a time, in conversation order. The message is the
// sink's only for the call: a reader fills one record again for every row, keeping its texts'
// buffers, so a sink that keeps a message beyond the call copies or moves it (moving from it
// is allowed).
using MessageSink = std::function<void(Message&)>;

// Makes `m` a default Message again but for the heap buffers of its texts, which stay for the
// next row's values: how a reader reuses one record for all the rows of a chat.
void clear_for_next_row(Message& m);

}  // namespace talvex
