#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/html.h"
#include "platform/output_files.h"

namespace talvex {

// The folder, inside an export, of the search page's data: one script per chat.
inline constexpr std::string_view SEARCH_FOLDER = "search";

// `text` as a JavaScript string literal in double quotes: quotes, backslashes, control
// characters, U+2028, U+2029 and "<" escaped (so no "</script>" or comment can form), bytes
// that are not UTF-8 written as U+FFFD.
std::string js_string(std::string_view text);

// `text` as js_string writes it, appended to `out`. Given what scan_text found of it, a text
// that needs no escape is appended whole without another walk.
void append_js_string(std::string& out, std::string_view text,
                      const std::optional<TextScan>& scan = std::nullopt);

// The search data of one chat, written as a script that a <script src> loads from file://:
//   talvexChat({m:[[pk,shown time|null,sender,text,part],...],senders:[...],pages:[...],
//               chat:"name",folder:"chats/<folder>/"});
// The shown time is the wall-clock time of the pages' zone in seconds counted as if it were UTC;
// an own message's sender is "", that of a notice nobody sent null. A notice's and a call's
// text is the sentence its page shows (extra_words), in `lang`. Rows come one message at a time
// and wait in memory for the part that holds them (see ChatPages). Throws std::system_error for
// the file system; the file appears under its name only from finish(). With `behind`, the file
// is written on its thread (see PendingFile).
class SearchFile {
 public:
  SearchFile(const fs::path& path, const Chat& chat, Lang lang, WriteBehind* behind = nullptr);
  // The row of `m`, unless it has no words to find; it waits for place().
  void add(const Message& m);
  // Writes the rows added since the last call with the index of the part that holds them.
  void place(std::size_t part);
  void finish(const PageSet& pages);

 private:
  std::size_t sender_index(const Message& m);

  PendingTextFile file_;
  const Chat& chat_;
  Lang lang_;
  std::string said_;  // the words of the last notice or call
  std::map<std::string, std::size_t, std::less<>> senders_;
  std::vector<const std::string*> sender_order_;  // null: the notices nobody sent
  std::optional<std::size_t> nobody_;
  std::string last_sender_;  // the sender of the row before, and its index: a cache of senders_
  std::size_t last_index_ = 0;
  bool any_sender_ = false;
  bool first_ = true;
  std::string waiting_;  // the rows not placed yet, each without its part and its "]"
  std::vector<std::size_t> row_ends_;
  std::string placed_;  // placed rows not written yet
};

// One chat as the search page lists it.
struct SearchChat {
  std::string name;
  std::string script;  // "search/3.js"
};

// search.html: a form (words, chat, sender, dates), the results linked to each message's
// anchor, and the scripts: search.js and one data script per chat, all relative. Its
// Content-Security-Policy lets it run only scripts from files and load nothing else.
// Chat i of the search page's list, asked twice per chat.
using SearchEntry = std::function<SearchChat(std::size_t)>;
// The page written through `out` as it goes, for `chats` chats given by `chat`.
void write_search_html(PageWriter& out, std::size_t chats, const SearchEntry& chat,
                       std::string_view export_name, Lang lang);
// The same page as one string.
std::string render_search_html(const std::vector<SearchChat>& chats, std::string_view export_name,
                               Lang lang);
// search.js, the search page's script.
extern const std::string_view SEARCH_JS;

}  // namespace talvex
