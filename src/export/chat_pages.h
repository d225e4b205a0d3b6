#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "export/html.h"
#include "export/search_data.h"
#include "platform/output_files.h"

namespace talvex {

// How many messages one part of a chat's pages holds at most: a page of this size loads in well
// under a second, and find-in-page stays instant.
inline constexpr std::int64_t PAGE_MESSAGES = 2500;

// The pages of one chat, written into its folder as its messages come, one at a time. A part
// ends before a day that would take it past `per_page` messages, so parts hold whole days; a
// single day of more than `per_page` messages goes on over as many parts as it needs. The
// newest part is index.html, the older ones page-1.html, page-2.html, ... from the oldest; each
// links to its neighbours and holds the calendar of months. Messages wait in files beside
// their pages, so memory holds at most one day of at most `per_page` messages and about 512 KiB
// of the open part's text; finish() writes every page whole under its name. Throws
// std::system_error for the file system. Keeps a reference to `chat`.
class ChatPages {
 public:
  // The pages' headers count the messages given to add(). When `search` is given, every
  // message's row goes to it with the part that holds it, and finish() finishes it; it must
  // outlive this. With `behind`, the files are written on its thread (see PendingFile), and
  // finish() has given them their names once its work is done.
  ChatPages(fs::path folder, const Chat& chat, PageSettings settings, std::string export_name,
            std::int64_t per_page = PAGE_MESSAGES, SearchFile* search = nullptr,
            WriteBehind* behind = nullptr);
  void add(const Message& message);
  // Writes the parts' files with up to `threads` threads at once, the calling one among them:
  // the same bytes however many.
  void finish(std::size_t threads = 1);

 private:
  void end_day();
  void open_part();
  void write_body();
  void write_part(std::size_t at);

  fs::path folder_;
  const Chat& chat_;
  PageSettings settings_;
  std::string export_name_;
  std::int64_t per_page_;
  SearchFile* search_;
  ChatPage page_;  // the messages of the open part not written yet, the day being read last
  std::int64_t day_messages_ = 0;
  std::vector<int> day_offsets_;
  std::optional<DateTime> day_;
  std::int64_t numbered_ = 0;  // messages placed on parts so far
  PageSet pages_;
  WriteBehind* behind_;
  // Per part, the messages written so far under a temporary name beside its page, never
  // committed; null for a part kept in memory.
  std::vector<std::unique_ptr<PendingFile>> bodies_;
};

}  // namespace talvex
