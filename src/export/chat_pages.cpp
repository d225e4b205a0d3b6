#include "export/chat_pages.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "export/side_by_side.h"
#include "platform/path_text.h"

namespace talvex {
namespace {

void add_unique(std::vector<int>& values, int value) {
  if (std::find(values.begin(), values.end(), value) == values.end()) values.push_back(value);
}

// How much of a part's text waits in memory before it is written to its body file.
constexpr std::size_t BODY_BUFFER = 512 << 10;

// About what a message takes on a page; only sizes the page's buffer, once, for the chat.
constexpr std::int64_t PAGE_BYTES_PER_MESSAGE = 512;

// Room past BODY_BUFFER for the rest of the day that passes it, which is only then written: most
// days fit; a longer one grows the buffer, once for the chat.
constexpr std::size_t DAY_ROOM = 64 << 10;

// The open part's buffer, as the chat's messages would fill it: a short chat's whole pages, a
// long chat's text up to its first write. Fixed for long chats, not sized from the part's
// messages: several long chats are written at once, each with its buffer.
std::size_t page_buffer_bytes(const Chat& chat) {
  const std::int64_t most = static_cast<std::int64_t>(BODY_BUFFER + DAY_ROOM);
  return static_cast<std::size_t>(
      std::clamp<std::int64_t>(chat.count * PAGE_BYTES_PER_MESSAGE, 0, most));
}

}  // namespace

ChatPages::ChatPages(fs::path folder, const Chat& chat, PageSettings settings,
                     std::string export_name, std::int64_t per_page, SearchFile* search,
                     WriteBehind* behind)
    : folder_(std::move(folder)),
      chat_(chat),
      settings_(std::move(settings)),
      export_name_(std::move(export_name)),
      per_page_(std::max<std::int64_t>(per_page, 1)),
      search_(search),
      page_(chat, settings_.lang),
      behind_(behind) {
  page_.reserve(page_buffer_bytes(chat));
}

void ChatPages::add(const Message& m) {
  const std::optional<DateTime> day = day_of(m);
  if (day_messages_ > 0 && day != day_) end_day();
  if (day_messages_ == per_page_) {
    end_day();
    page_.repeat_day();
  }
  day_ = day;
  page_.add(m);
  if (search_) search_->add(m);
  ++day_messages_;
  if (m.utc_offset) add_unique(day_offsets_, *m.utc_offset);
}

// The day read so far goes onto the open part, or onto a new one when it would not fit.
void ChatPages::end_day() {
  if (pages_.parts.empty() || (pages_.parts.back().messages > 0 &&
                               pages_.parts.back().messages + day_messages_ > per_page_)) {
    open_part();
  }
  PagePart& part = pages_.parts.back();
  for (const DateTime& d : page_.take_new_days()) {
    const bool month_met = std::any_of(pages_.months.begin(), pages_.months.end(),
                                       [&](const MonthStart& s) {
                                         return s.year == d.year && s.month == d.month;
                                       });
    if (!month_met)
      pages_.months.push_back({d.year, d.month, pages_.parts.size() - 1, d.format("d%Y-%m-%d")});
  }
  for (int offset : day_offsets_) add_unique(part.offsets, offset);
  if (day_ && !part.first_day) part.first_day = day_;
  if (day_) part.last_day = day_;
  page_.place(pages_.parts.size() - 1);
  if (page_.placed_text().size() >= BODY_BUFFER) write_body();
  if (search_) search_->place(pages_.parts.size() - 1);
  part.messages += day_messages_;
  numbered_ += day_messages_;
  day_messages_ = 0;
  day_offsets_.clear();
}

// Days are written a buffer at a time, not one by one, and only once the part's text is too
// long to wait in memory: a part that stays short never has a body file.
void ChatPages::write_body() {
  std::unique_ptr<PendingFile>& body = bodies_.back();
  if (!body) {
    body = std::make_unique<PendingFile>(folder_ / pages_.parts.back().file,
                                         FileAccess::everyone_reads, behind_);
  }
  const std::string_view text = page_.placed_text();
  body->write(text.data(), text.size());
  page_.drop_placed();
}

void ChatPages::open_part() {
  if (!bodies_.empty()) {
    write_body();
    // The part's messages are only read from now on, when its page is written: a long chat
    // then keeps no stream buffer and no descriptor per part.
    bodies_.back()->close();
  }
  const std::string file = "page-" + std::to_string(pages_.parts.size() + 1) + ".html";
  pages_.parts.push_back({file, numbered_ + 1, 0, {}, {}, {}});
  bodies_.emplace_back();
}

void ChatPages::finish(std::size_t threads) {
  if (day_messages_ > 0 || pages_.parts.empty()) end_day();
  if (bodies_.back()) bodies_.back()->close();
  pages_.parts.back().file = "index.html";
  // Each part's file is its own and only read from what is settled now, so parts can be
  // written side by side.
  side_by_side(pages_.parts.size(), threads, [&](std::size_t at, std::size_t) { write_part(at); });
  if (search_) search_->finish(pages_);
}

// A part's messages are what its body file holds, and for the newest part also the text that
// still waits in memory, which only that part's writer touches: it goes to the file whole, most
// chats' pages being all in memory.
void ChatPages::write_part(std::size_t at) {
  PendingTextFile file(folder_ / pages_.parts[at].file, PAGE_LINE_BREAK, behind_);
  file.write(chat_part_start(chat_, numbered_, pages_, at, settings_));
  if (bodies_[at]) file.append_file(bodies_[at]->temp_path(), bodies_[at]->holder());
  if (at + 1 == pages_.parts.size()) {
    std::string text;
    if (page_.take_placed(text))
      file.hand(text);
    else
      file.write(page_.placed_text());
  }
  file.write(chat_part_end(pages_, at, export_name_, settings_.lang));
  file.commit();
}

}  // namespace talvex
