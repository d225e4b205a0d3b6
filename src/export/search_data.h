#pragma once

#include <cstdint>
#include <filesystem>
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

// The search data of one chat, written as a script that a <script src> loads from file://:
//   talvexChat({m:[[pk,shown time|null,sender,text,part],...],senders:[...],pages:[...],
//               chat:"name",folder:"chats/<folder>/"});
// The shown time is the wall-clock time of the pages' zone in seconds counted as if it were UTC;
// an own message's sender is "", that of a notice nobody sent null. A notice's and a call's
// text is the sentence its page shows (extra_words), in `lang`. Rows come one message at a time
// and wait for their part (see ChatPages). Throws std::system_error for the file system; the
// file appears under its name only from finish().
class SearchFile {
 public:
  SearchFile(const fs::path& path, const Chat& chat, Lang lang);
  // The start of the row of `m` (without its part), or empty when it has no words to find.
  std::string row(const Message& m);
  // Writes a row made by row() with the index of the part that holds it.
  void write(std::string_view row, std::size_t part);
  void finish(const PageSet& pages);

 private:
  // The index of a message's sender in `senders`, adding it there when new.
  std::size_t sender_index(const Message& m);

  PendingTextFile file_;
  const Chat& chat_;
  Lang lang_;
  std::string said_;  // the words of the last notice or call
  std::map<std::string, std::size_t> senders_;
  std::vector<const std::string*> sender_order_;  // null: the notices nobody sent
  std::optional<std::size_t> nobody_;
  bool first_ = true;
  std::string line_;
};

// One chat as the search page lists it.
struct SearchChat {
  std::string name;
  std::string script;  // "search/3.js"
};

// search.html: a form (words, chat, sender, dates), the results linked to each message's
// anchor, and the scripts: search.js and one data script per chat, all relative. Its
// Content-Security-Policy lets it run only scripts from files and load nothing else.
std::string render_search_html(const std::vector<SearchChat>& chats, std::string_view export_name,
                               Lang lang);
// search.js, the search page's script.
extern const std::string_view SEARCH_JS;

}  // namespace talvex
