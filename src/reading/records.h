#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/datetime.h"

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

// One conversation, the same record for iPhone and Android data.
struct Chat {
  std::int64_t pk = 0;       // the chat's row key; unique within one opened source
  std::string jid;           // empty when the database has none
  std::string name;          // display name chosen by the naming rules
  std::string kind;          // "chat", "group" or "broadcast"
  std::int64_t count = 0;    // message rows of the chat in the database
  std::optional<DateTime> last_date;  // local time of the last message
  bool archived = false;
  std::string folder;        // folder name inside an export; set by assign_folders
};

// One message, the same record for iPhone and Android data.
struct Message {
  std::int64_t pk = 0;
  std::optional<DateTime> when;  // local time (the export puts it in the zone it shows)
  std::optional<double> unix_time;  // the same instant in seconds since 1970 UTC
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
  // The group event code of an iPhone row or an old Android system row; carried, never printed.
  std::optional<std::int64_t> event;
  std::string export_file;  // path of the exported file relative to the chat's folder
  bool text_cut = false;    // the stored text was longer than the reader's cap
  bool vcard_cut = false;   // the stored contact card was longer than the reader's cap
};

// Takes the messages of a chat one at a time, in conversation order. It may move from the
// message; the reader builds a fresh one for each row.
using MessageSink = std::function<void(Message&)>;

}  // namespace talvex
