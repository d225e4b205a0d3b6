// The rows of the search page's data: what a search finds for each kind of message.
#include "export/search_data.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace talvex {
namespace {

Message message(MessageKind kind, bool from_me, std::string text = "") {
  Message m;
  m.pk = 7;
  m.kind = kind;
  m.from_me = from_me;
  m.sender = from_me ? "You" : "Ann";
  m.text = std::move(text);
  return m;
}

Message notice(NoticeKind kind, std::string actor, std::string member, std::string text = "") {
  Message m = message(MessageKind::system, false, std::move(text));
  m.sender = "";
  m.notice = Notice{kind, std::move(actor), std::move(member), "", "", 12};
  return m;
}

Message call(bool video, CallOutcome outcome, double seconds, std::vector<std::string> with = {}) {
  Message m = message(MessageKind::call, true);
  m.call = Call{video, !with.empty(), outcome, seconds, 1, std::move(with)};
  return m;
}

// The data script of `chat` with `rows` on one part, as SearchFile writes it.
std::string search_data(const testing::TempDir& dir, const Chat& chat, Lang lang,
                        const std::vector<Message>& rows) {
  SearchFile file(dir / "1.js", chat, lang);
  for (const Message& m : rows) file.add(m);
  file.place(0);
  PageSet pages;
  pages.parts.emplace_back().file = "index.html";
  file.finish(pages);
  return testing::read_text(dir / "1.js");
}

// Notices and calls are found by the sentence their page shows, in the pages' language: a
// search for "added" or "missed call" finds them, and an Arabic export's words are Arabic.
TEST(SearchFile, ARowHoldsTheWordsThePageShowsForNoticesAndCalls) {
  testing::TempDir dir;
  Chat group;
  group.name = "Team";
  group.kind = ChatKind::group;
  Chat person = group;
  person.kind = ChatKind::chat;
  Message plain_call = message(MessageKind::call, false, "");
  struct Case {
    const Chat& chat;
    Lang lang;
    Message m;
    std::string words;
  } cases[] = {
      {group, Lang::en, notice(NoticeKind::member_added, "Ann", "Bob"), "Ann added Bob"},
      {group, Lang::ar, notice(NoticeKind::member_added, "Ann", "Bob"), "أضاف Ann Bob"},
      // Stored machine data of a notice the reader understood is not what the page shows.
      {group, Lang::en, notice(NoticeKind::member_left, "", "Bob", "{\"jid\":1}"), "Bob left"},
      {person, Lang::en, notice(NoticeKind::member_added, "Ann", "Bob"),
       "System notice (code 12)"},
      {group, Lang::en, call(false, CallOutcome::missed, 0), "Outgoing voice call · missed"},
      {group, Lang::en, call(true, CallOutcome::answered, 95, {"Ann", "Bob"}),
       "Outgoing video call · answered · 1:35 · with Ann, Bob"},
      {group, Lang::ar, call(false, CallOutcome::declined, 0), "مكالمة صوتية صادرة · مرفوضة"},
      // A call row the reader found no call for reads as the page's word for a call.
      {group, Lang::en, plain_call, "Call"},
      {group, Lang::ar, plain_call, "مكالمة"},
      {group, Lang::ar, message(MessageKind::text, false, "see you"), "see you"},
  };
  for (const Case& c : cases) {
    const std::string data = search_data(dir, c.chat, c.lang, {c.m});
    EXPECT_EQ(data.rfind("talvexChat({m:[[7,null,0," + js_string(c.words) + ",0]],", 0), 0u)
        << data;
  }
}

// The search page shows a hit's sender and finds messages by it: a notice that nobody sent is
// neither the owner's ("") nor anyone's.
TEST(SearchFile, ANoticeNobodySentHasNoSender) {
  testing::TempDir dir;
  Chat group;
  group.name = "Team";
  group.folder = "Team";
  group.kind = ChatKind::group;
  // The owner's message comes right before a notice: the notice is still nobody's.
  const std::string data = search_data(dir, group, Lang::en,
                                       {notice(NoticeKind::member_added, "Ann", "Bob"),
                                        message(MessageKind::text, false, "hi"),
                                        message(MessageKind::text, true, "hello"),
                                        notice(NoticeKind::member_left, "", "Ann")});
  EXPECT_EQ(data,
            "talvexChat({m:[[7,null,0,\"Ann added Bob\",0],\n[7,null,1,\"hi\",0],\n"
            "[7,null,2,\"hello\",0],\n[7,null,0,\"Ann left\",0]],"
            "senders:[null,\"Ann\",\"\"],pages:[\"index.html\"],chat:\"Team\","
            "folder:\"chats/Team/\"});\n");
}

// A row's numbers: the pk (negative for calls kept apart from the messages), and the shown time
// rounded down, before 1970 too, whatever the zone's offset.
TEST(SearchFile, ARowBeginsWithThePkTheShownTimeAndTheSender) {
  testing::TempDir dir;
  Chat chat;
  chat.name = "Ann";
  struct Case {
    std::int64_t pk;
    std::optional<double> unix_time;
    std::optional<int> offset;
    std::string head;
  } cases[] = {
      {7, std::nullopt, std::nullopt, "[7,null,0,"},
      {-5, -1.5, 3600, "[-5,3598,0,"},
      {-5, -1.5, std::nullopt, "[-5,-2,0,"},
      {0, 0.0, -19800, "[0,-19800,0,"},
      {1234567890123, 1700000000.9, 19800, "[1234567890123,1700019800,0,"},
      {INT64_MIN, 1e12, 0, "[" + std::to_string(INT64_MIN) + ",1000000000000,0,"},
  };
  for (const Case& c : cases) {
    Message m = message(MessageKind::text, false, "hi");
    m.pk = c.pk;
    m.unix_time = c.unix_time;
    m.utc_offset = c.offset;
    const std::string data = search_data(dir, chat, Lang::en, {m});
    EXPECT_EQ(data.rfind("talvexChat({m:[" + c.head + "\"hi\",0]],", 0), 0u) << data;
  }
}

}  // namespace
}  // namespace talvex
