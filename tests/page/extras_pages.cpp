// Writes the pages of one group chat whose messages carry every extra, for the browser test of
// tests/page/extras.test.mjs: extras_pages <folder> [en|ar] writes them into <folder>/chats/Team,
// with the search page that finds them in <folder> as an export has it. At most three messages
// go on a part, so that each of the first two days has a part and the third day goes on over
// two:
//   page-1.html  day 1: m1 text, m2 notice, m3 call
//   page-2.html  day 2: m4 reply to m1, m5 voice note media/voice.wav, m6 video media/clip.mp4
//   page-3.html  day 3: m7 poll, m8 reply to m7 with reactions and a mention, m9 card
//   index.html   day 3: m10 sticker media/sticker.bmp, m11 edited view-once document, m12 deleted
// The media files are the test's to write.
#include <filesystem>
#include <iostream>

#include "export/chat_pages.h"
#include "export/search_data.h"
#include "platform/output_files.h"

namespace talvex {
namespace {

constexpr double MARCH_1 = 1709283600;  // 2024-03-01 09:00 UTC

Message at(std::int64_t pk, int day, std::string sender, std::string text = "") {
  Message m;
  m.pk = pk;
  m.unix_time = MARCH_1 + day * 86400 + static_cast<double>(pk) * 60;
  m.when = DateTime::utc_from_unix(*m.unix_time);
  m.utc_offset = 0;
  m.from_me = sender == "You";
  m.sender = std::move(sender);
  m.text = std::move(text);
  return m;
}

Message with_file(Message m, MessageKind kind, std::string file) {
  m.kind = kind;
  m.export_file = std::move(file);
  return m;
}

Quote quote_of(const Message& m) { return {m.pk, m.unix_time, m.sender, m.text, m.kind}; }

std::vector<Message> messages() {
  Message m1 = at(1, 0, "Ann", "Shall we meet on Saturday?");
  Message m2 = at(2, 0, "");
  m2.kind = MessageKind::system;
  m2.notice = Notice{NoticeKind::member_added, "Ann", "Bob", "", "", 12};
  Message m3 = at(3, 0, "You");
  m3.kind = MessageKind::call;
  m3.call = Call{true, true, CallOutcome::answered, 95, 1, {"Ann", "Bob"}};
  Message m4 = at(4, 1, "Bob", "Saturday works");
  m4.quote = quote_of(m1);
  Message m5 = with_file(at(5, 1, "Ann"), MessageKind::audio, "media/voice.wav");
  m5.media_duration = 1;
  Message m6 = with_file(at(6, 1, "You", "the clip"), MessageKind::video, "media/clip.mp4");
  m6.media_duration = 1;
  Message m7 = at(7, 2, "Ann", "Where?");
  m7.kind = MessageKind::poll;
  m7.poll = Poll{{{"Park", 2, {"Ann", "You"}}, {"Beach", 1, {"Bob"}}}, false};
  Message m8 = at(8, 2, "Bob", "@15555550100 the park it is");
  m8.quote = quote_of(m7);
  m8.mentions = {{"@15555550100", "Ann"}};
  m8.reactions = {{"👍", "Ann", "", {}}, {"👍", "You", "", {}}, {"❤️", "Bob", "", {}}};
  Message m9 = at(9, 2, "Ann");
  m9.kind = MessageKind::contact;
  m9.vcard_name = "Sam";
  m9.vcard = "BEGIN:VCARD\r\nFN:Sam\r\nTEL;type=CELL:+1 555-555-0123\r\nEND:VCARD\r\n";
  Message m10 = with_file(at(10, 2, "Bob"), MessageKind::sticker, "media/sticker.bmp");
  Message m11 = with_file(at(11, 2, "You", "the plan"), MessageKind::document, "media/plan.pdf");
  m11.media_size = 245760;
  m11.edited = true;
  m11.edited_unix = *m11.unix_time + 120;
  m11.edited_when = DateTime::utc_from_unix(*m11.edited_unix);
  m11.view_once = true;
  Message m12 = at(12, 2, "Ann");
  m12.kind = MessageKind::deleted;
  return {m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12};
}

}  // namespace
}  // namespace talvex

int main(int argc, char** argv) {
  using namespace talvex;
  if (argc < 2) {
    std::cerr << "usage: extras_pages <folder> [en|ar]\n";
    return 2;
  }
  const fs::path root = argv[1];
  Chat chat;
  chat.pk = 1;
  chat.name = "Team";
  chat.folder = "Team";
  chat.kind = ChatKind::group;
  chat.jid = "120363000000000000@g.us";
  const fs::path folder = root / "chats" / chat.folder;
  fs::create_directories(folder / "media");
  fs::create_directories(root / SEARCH_FOLDER);
  const Lang lang = argc > 2 ? lang_named(argv[2]).value_or(Lang::en) : Lang::en;
  const std::vector<Message> all = messages();
  SearchFile search(root / SEARCH_FOLDER / "1.js", chat, lang);
  ChatPages pages(folder, chat, PageSettings{"UTC", lang}, "extras", 3, &search);
  for (const Message& m : all) pages.add(m);
  pages.finish();
  write_whole_text_file(root / "search.js", SEARCH_JS, PAGE_LINE_BREAK);
  write_whole_text_file(root / "search.html",
                        render_search_html({{chat.name, "search/1.js"}}, "extras", lang),
                        PAGE_LINE_BREAK);
  return 0;
}
