#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reading/records.h"

namespace talvex {

// The chat pages and the index page of an export. Every function here is a pure function of its
// arguments, builds its text in memory and is safe to call from any thread; a ChatPage is used
// by one thread at a time. Everything taken from
// the chat database is HTML-escaped; pages link only with relative paths along the export
// folder's layout (index.html, chats/<folder>/index.html, chats/<folder>/media/...).

// Where a shared location is shown: "<MAP_SERVICE>/?q=<lat>,<lon>".
inline constexpr std::string_view MAP_SERVICE = "https://www.google.com/maps";
// The maker's site, linked from the footer of every chat page.
inline constexpr std::string_view MAKER_ADDRESS = "https://veskar.com";

// Extensions, lower case with the leading dot, of files shown inline or played.
inline constexpr std::array<std::string_view, 7> IMAGE_EXT = {".bmp",  ".gif",  ".jpg", ".png",
                                                              ".heic", ".jpeg", ".webp"};
inline constexpr std::array<std::string_view, 4> VIDEO_EXT = {".3gp", ".m4v", ".mov", ".mp4"};
inline constexpr std::array<std::string_view, 8> AUDIO_EXT = {".aac", ".amr", ".caf", ".m4a",
                                                              ".mp3", ".ogg", ".wav", ".opus"};

// Shown under a text, and under a contact card, that the reader cut at its cap.
inline constexpr std::string_view TEXT_CUT_NOTE =
    "✂️ The rest of this message is left out: it is too long to export whole.";
inline constexpr std::string_view VCARD_CUT_NOTE =
    "✂️ This contact card is cut short: it is too long to export whole.";

// The style sheet embedded in every page.
extern const std::string_view CSS;

// `text` with "&", "<", ">", the double and the single quote written as entities.
std::string esc(std::string_view text);

// Escaped `text` in which every "http://" or "https://" address (lower-case scheme, up to the
// next whitespace, "<", ">" or quote) is a link opening in a new tab.
std::string linkify(std::string_view text);

// The lower-cased extension of the last "/"-separated component of `path`, from its last dot
// when that dot is not the component's first character ("IMG_1.JPG" -> ".jpg", "name." -> ".");
// empty when there is none (".hidden", "noext").
std::string file_extension(std::string_view path);

// `path` (relative, its first segment free of ":") as a link target that names exactly its
// file: control characters, DEL, "%", "#", "?", "\", spaces at the end and every byte that is
// not part of a well-formed UTF-8 sequence percent-encoded; other characters, inner spaces and
// non-ASCII letters included, unchanged. The result still needs esc() before it goes into an
// attribute.
std::string link_target(std::string_view path);

// The inside of a message's bubble, without the sender line and the time line. Expects
// `export_file` to be a "/"-separated path relative to the chat's folder, or empty.
std::string render_body(const Message& message);

// The page of one chat, rendered piece by piece so that a chat of any length never stands whole
// in memory: the page's start on construction, one message per add() in page order (with
// `export_file` set), the page's end on finish(). What is rendered collects in text(), which
// the caller writes out and clears whenever it likes. `count` is the number shown at the top;
// `export_name` is shown in the footer. Keeps a reference to `chat`, which must outlive it.
class ChatPage {
 public:
  ChatPage(const Chat& chat, std::int64_t count, std::string_view export_name);
  void add(const Message& message);
  void finish();
  std::string& text() { return text_; }

 private:
  const Chat& chat_;
  std::string export_name_;
  std::optional<DateTime> previous_day_;
  std::string text_;
};

// The whole page of a chat with exactly `messages`: what a ChatPage gives for them.
std::string render_chat_html(const Chat& chat, const std::vector<Message>& messages,
                             std::string_view export_name);

// The index page listing `chats` in the given order. `counts` maps a chat's pk to its exported
// message count (a chat missing from the map shows 0).
std::string render_index_html(const std::vector<Chat>& chats,
                              const std::map<std::int64_t, std::int64_t>& counts,
                              std::string_view export_name, std::string_view source_label);

}  // namespace talvex
