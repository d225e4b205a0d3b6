#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/page_text.h"
#include "export/page_writer.h"
#include "export/quote_links.h"
#include "export/zone.h"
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

// The style sheet embedded in every page.
extern const std::string_view CSS;

// `text` with "&", "<", ">", the double and the single quote written as entities.
std::string esc(std::string_view text);
// esc(text) appended to `out`.
void append_esc(std::string& out, std::string_view text);

// Escaped `text` in which every "http://" or "https://" address (lower-case scheme, up to the
// next whitespace, "<", ">" or quote) is a link opening in a new tab.
std::string linkify(std::string_view text);
// linkify(text) appended to `out`; `markup_free` for a text known to hold none of the bytes
// that take an entity (TextScan::html_plain), whose pieces are then appended without a walk.
void append_linkified(std::string& out, std::string_view text, bool markup_free = false);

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

// How many colours group senders' names are shown in (classes c0 .. c7 of the style sheet).
inline constexpr int SENDER_COLOURS = 8;
// The colour, 0 .. SENDER_COLOURS - 1, of the sender with this id (JID, else name): a pure
// function of the id.
int sender_colour(std::string_view sender_id);

// The calendar day of a message's time (its time of day zero); absent for an undated one.
std::optional<DateTime> day_of(const Message& message);

// The inside of a message's bubble, without the sender line and the time line, in a chat of
// `chat_kind`: the quote block of a reply (a link to `quote_href` when given), the body, the
// reactions. Expects `export_file` to be a "/"-separated path relative to the chat's folder,
// or empty.
std::string render_body(const Message& message, Lang lang = Lang::en,
                        ChatKind chat_kind = ChatKind::chat,
                        const std::optional<std::string>& quote_href = std::nullopt);
// render_body(message, lang, chat_kind, quote_href) appended to `out`.
void append_body(std::string& out, const Message& message, Lang lang = Lang::en,
                 ChatKind chat_kind = ChatKind::chat,
                 const std::optional<std::string>& quote_href = std::nullopt);

// What every page of one export says about itself.
struct PageSettings {
  std::string zone;  // the IANA id of the zone the times are shown in
  Lang lang = Lang::en;
};

// One part of a chat's pages: a chat of many messages is split into parts of whole days.
struct PagePart {
  std::string file;          // relative to the chat's folder: "page-1.html", ..., "index.html"
  std::int64_t first = 0;    // the number, from 1, of its first message in the chat
  std::int64_t messages = 0;
  std::vector<int> offsets;  // the distinct UTC offsets of its times, in seconds, as met
  std::optional<DateTime> first_day, last_day;  // of its dated messages, in page order
};

// Where a month of the chat begins: the part, and the day line's anchor on it.
struct MonthStart {
  int year = 0;
  int month = 0;
  std::size_t part = 0;
  std::string anchor;  // "d2024-03-05"
};

// The parts of one chat in page order, and the first day of each month met, in page order.
struct PageSet {
  std::vector<PagePart> parts;
  std::vector<MonthStart> months;
};

// The messages of a chat's pages rendered one by one, each after the day line that it starts,
// into text(), whose placed start the caller writes out and drops whenever it likes. The first day line of
// each day carries the day's anchor ("d2024-03-05"), the first record of each message the
// message's ("m<pk>"). Keeps a reference to `chat`, which must outlive it.
class ChatPage {
 public:
  explicit ChatPage(const Chat& chat, Lang lang = Lang::en) : chat_(chat), lang_(lang) {}
  void add(const Message& message);
  // The next message gets a day line even when it is on the day of the one before: it opens a
  // new part.
  void repeat_day() { started_ = false; }
  // Room for `bytes` of text(), so that it does not grow by copying itself over and over.
  void reserve(std::size_t bytes) { text_.reserve(bytes); }
  const std::string& text() const { return text_; }
  // The start of text() that place() has placed: the caller writes it out, then drops it.
  std::string_view placed_text() const { return std::string_view(text_).substr(0, placed_); }
  void drop_placed() {
    text_.erase(0, placed_);
    placed_ = 0;
  }
  // When all of text() is placed, gives it whole to `to` (which must be empty) and keeps `to`'s
  // buffer instead, so that it is written without a copy; false, changing nothing, otherwise.
  bool take_placed(std::string& to) {
    if (placed_ != text_.size() || !to.empty()) return false;
    text_.swap(to);
    placed_ = 0;
    return true;
  }
  // The days whose anchors add() has written since the last call, in page order.
  std::vector<DateTime> take_new_days() { return std::exchange(new_days_, {}); }
  // The messages added since the last call went onto part `part`: resolves the links of their
  // quotes in text(), which must still hold them.
  void place(std::size_t part) {
    links_.place(part, text_, placed_);
    placed_ = text_.size();
  }

 private:
  const Chat& chat_;
  Lang lang_;
  bool started_ = false;
  std::optional<DateTime> previous_day_;
  std::optional<std::int64_t> previous_pk_;
  std::set<DateTime> seen_days_;
  std::vector<DateTime> new_days_;
  QuoteLinks links_;
  UtcIsoText iso_;
  std::string text_;
  std::size_t placed_ = 0;  // text_ before this is placed
};

// The text of part `at` of `pages` before its messages: the head, the chat's header, the links
// to the part before and after, the calendar of months (when there are several parts) and the
// line naming the zone. `count` is the chat's number of messages.
std::string chat_part_start(const Chat& chat, std::int64_t count, const PageSet& pages,
                            std::size_t at, const PageSettings& settings);
// The text of part `at` after its messages: the links again and the footer naming `export_name`.
std::string chat_part_end(const PageSet& pages, std::size_t at, std::string_view export_name,
                          Lang lang);

// The whole page of a chat with exactly `messages`, as one part.
std::string render_chat_html(const Chat& chat, const std::vector<Message>& messages,
                             std::string_view export_name,
                             const PageSettings& settings = {"UTC", Lang::en});

// A chat's last date as the index lists it (the export's zone reads the instant anew).
using LastDate = std::function<std::optional<DateTime>(const Chat&)>;

// The index page listing `chats` in the given order, written through `out` as it goes, so that
// only one chat's line is made at a time. `counts` maps a chat's pk to its exported message
// count (a chat missing from the map shows 0); `last_date` is asked once per chat.
void write_index_html(PageWriter& out, const std::vector<const Chat*>& chats,
                      const LastDate& last_date,
                      const std::map<std::int64_t, std::int64_t>& counts,
                      std::string_view export_name, std::string_view source_label,
                      Lang lang = Lang::en);
// The same page as one string, each chat with its own last_date.
std::string render_index_html(const std::vector<Chat>& chats,
                              const std::map<std::int64_t, std::int64_t>& counts,
                              std::string_view export_name, std::string_view source_label,
                              Lang lang = Lang::en);

}  // namespace talvex
