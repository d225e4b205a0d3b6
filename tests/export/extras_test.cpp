// The extras of a message (notices, calls, reactions, quotes, edits, polls, media details,
// mentions, cards) on the pages and in the CSV files, over messages built here.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "export/chat_pages.h"
#include "export/csv.h"
#include "export/extra_words.h"
#include "export/html.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

// Builds messages in memory, without a store, and compares the HTML and CSV text made from them.
// Small builders fill one kind of extra on a default message; render_body gives the bubble's HTML
// and column() picks one CSV value by its header name, so many tests check the same message both
// ways: escaped and marked up on the page, raw in the CSV. The quote link tests go further and
// write real pages through ChatPages, where messages are added in time order and finish() runs
// before the files are read back.
Chat chat_of(ChatKind kind) {
  Chat chat;
  chat.pk = 1;
  chat.name = kind == ChatKind::group ? "Team" : "Sam";
  chat.kind = kind;
  return chat;
}

// The value of the CSV column `name` for `m` in a chat of `kind`.
std::string column(const Message& m, std::string_view name, ChatKind kind = ChatKind::chat) {
  // The row and CSV_FIELDS run in parallel, so the index of a name in the field list is the index
  // of its value in the row.
  const CsvRow row = csv_row(chat_of(kind), m);
  for (std::size_t i = 0; i < CSV_FIELDS.size(); ++i) {
    if (CSV_FIELDS[i] == name) return row[i];
  }
  // ADD_FAILURE marks the test as failed but lets it go on, so a misspelt column name cannot pass
  // as an empty value even where "" is the expected result.
  ADD_FAILURE() << "no column " << name;
  return "";
}

// Wraps a notice in a system message. The code is copied to the event field before the notice is
// moved from; both places then hold the same number, which the "event" column and the "(code N)"
// words are checked against.
Message notice_message(Notice n) {
  Message m;
  m.kind = MessageKind::system;
  m.event = n.code;
  m.notice = std::move(n);
  return m;
}

// The last member, the code, stays empty here. Tests that need one set it afterwards, as an
// unknown group event does with 59.
Notice notice(NoticeKind kind, std::string actor = "", std::string member = "",
              std::string old_value = "", std::string new_value = "") {
  return {kind, std::move(actor), std::move(member), std::move(old_value), std::move(new_value),
          {}};
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each case is rendered as a group, because outside a group the group's own kinds fall back to a
// plain system notice. The same notice must give marked-up, escaped words on the page and bare
// words in the CSV: "Trip <2024>" becomes "Trip &lt;2024&gt;" only on the page.
TEST(NoticeWords, SaysEachKindWithItsNamesAndValues) {
  struct Case {
    Notice notice;
    std::string page;  // in a group, names in <bdi>
    std::string csv;
  };
  Notice coded = notice(NoticeKind::group_event);
  coded.code = 59;
  // Some kinds take a name from either place: "Bob left" comes from the member and "Cy left" from
  // the actor. Timer values are seconds held as text: 604800 is 7 times 86400 and reads "7 days",
  // while 90 is no whole number of minutes and stays "90 seconds".
  const Case cases[] = {
      {notice(NoticeKind::group_created, "Ann", "", "", "Trip <2024>"),
       "<bdi>Ann</bdi> created the group “<bdi>Trip &lt;2024&gt;</bdi>”",
       "Ann created the group “Trip <2024>”"},
      {notice(NoticeKind::group_created, "You"), "<bdi>You</bdi> created the group",
       "You created the group"},
      {notice(NoticeKind::member_added, "Ann", "Bob"), "<bdi>Ann</bdi> added <bdi>Bob</bdi>",
       "Ann added Bob"},
      {notice(NoticeKind::member_added, "", "Bob"), "<bdi>Bob</bdi> was added", "Bob was added"},
      {notice(NoticeKind::member_removed, "Ann", "Bob"), "<bdi>Ann</bdi> removed <bdi>Bob</bdi>",
       "Ann removed Bob"},
      {notice(NoticeKind::member_left, "", "Bob"), "<bdi>Bob</bdi> left", "Bob left"},
      {notice(NoticeKind::member_left, "Cy"), "<bdi>Cy</bdi> left", "Cy left"},
      {notice(NoticeKind::member_joined_link, "", "Dee"),
       "<bdi>Dee</bdi> joined using an invitation link", "Dee joined using an invitation link"},
      {notice(NoticeKind::subject_changed, "Ann", "", "Old", "New"),
       "<bdi>Ann</bdi> changed the subject from “<bdi>Old</bdi>” to “<bdi>New</bdi>”",
       "Ann changed the subject from “Old” to “New”"},
      {notice(NoticeKind::subject_changed, "Ann", "", "", "New"),
       "<bdi>Ann</bdi> changed the subject to “<bdi>New</bdi>”",
       "Ann changed the subject to “New”"},
      {notice(NoticeKind::picture_changed, "Ann"), "<bdi>Ann</bdi> changed the group picture",
       "Ann changed the group picture"},
      {notice(NoticeKind::number_changed, "", "Ann", "+1 555", "+1 666"),
       "<bdi>Ann</bdi> changed their number from <bdi>+1 555</bdi> to <bdi>+1 666</bdi>",
       "Ann changed their number from +1 555 to +1 666"},
      {notice(NoticeKind::security_code_changed, "", "Ann"),
       "The security code of <bdi>Ann</bdi> changed", "The security code of Ann changed"},
      {notice(NoticeKind::encryption), "Messages and calls are end-to-end encrypted",
       "Messages and calls are end-to-end encrypted"},
      {notice(NoticeKind::disappearing_on, "You", "", "", "604800"),
       "<bdi>You</bdi> turned on disappearing messages (<bdi>7 days</bdi>)",
       "You turned on disappearing messages (7 days)"},
      {notice(NoticeKind::disappearing_on, "You", "", "", "90"),
       "<bdi>You</bdi> turned on disappearing messages (<bdi>90 seconds</bdi>)",
       "You turned on disappearing messages (90 seconds)"},
      {notice(NoticeKind::disappearing_off, "Ann"),
       "<bdi>Ann</bdi> turned off disappearing messages", "Ann turned off disappearing messages"},
      {notice(NoticeKind::blocked), "This contact was blocked", "This contact was blocked"},
      {notice(NoticeKind::unblocked), "This contact was unblocked", "This contact was unblocked"},
      {coded, "Group event (code 59)", "Group event (code 59)"},
      {notice(NoticeKind::group_event), "Group event", "Group event"},
  };
  for (const Case& c : cases) {
    const Message m = notice_message(c.notice);
    EXPECT_EQ(render_body(m, Lang::en, ChatKind::group),
              "<div dir=\"auto\">⚙️ " + c.page + "</div>")
        << c.csv;
    EXPECT_EQ(column(m, "notice", ChatKind::group), c.csv);
  }
}

// Any of the names and values may be empty, and the sentence then changes its form instead of
// leaving a gap. A known actor keeps the active form, "Ann added a member"; without one it turns
// passive, "A member was added". Where the sentence needs a person, "Someone" stands in, in <bdi>
// like a real name. An old subject without a new one is dropped, so the words are the same as with
// no values at all.
TEST(NoticeWords, ReadsSensiblyWithoutNames) {
  const std::pair<Notice, std::string> cases[] = {
      {notice(NoticeKind::group_created, "", "", "", "Trip"), "The group “<bdi>Trip</bdi>” was created"},
      {notice(NoticeKind::group_created), "The group was created"},
      {notice(NoticeKind::member_added), "A member was added"},
      {notice(NoticeKind::member_added, "Ann"), "<bdi>Ann</bdi> added a member"},
      {notice(NoticeKind::member_removed), "A member was removed"},
      {notice(NoticeKind::member_removed, "Ann"), "<bdi>Ann</bdi> removed a member"},
      {notice(NoticeKind::member_left), "<bdi>Someone</bdi> left"},
      {notice(NoticeKind::subject_changed), "The subject was changed"},
      {notice(NoticeKind::subject_changed, "", "", "Old", ""), "The subject was changed"},
      {notice(NoticeKind::subject_changed, "", "", "Old", "New"),
       "The subject was changed from “<bdi>Old</bdi>” to “<bdi>New</bdi>”"},
      {notice(NoticeKind::picture_changed), "The group picture was changed"},
      {notice(NoticeKind::number_changed), "<bdi>Someone</bdi> changed their number"},
      {notice(NoticeKind::disappearing_on, "", "", "", "86400"),
       "Disappearing messages were turned on (<bdi>1 day</bdi>)"},
      {notice(NoticeKind::disappearing_off), "Disappearing messages were turned off"},
  };
  for (const auto& [n, words] : cases) {
    EXPECT_EQ(render_body(notice_message(n), Lang::en, ChatKind::group),
              "<div dir=\"auto\">⚙️ " + words + "</div>");
  }
  // The passive form without names must exist in Arabic too, with no empty <bdi> left in it.
  EXPECT_EQ(render_body(notice_message(notice(NoticeKind::member_added)), Lang::ar, ChatKind::group),
            "<div dir=\"auto\">⚙️ تمت إضافة عضو</div>");
}

// An event without words of its own is named by the kind of chat: "Group event" in a group,
// "System notice" in a chat or a broadcast list. Its code is shown both in the words and, as a
// bare number, in the "event" column.
TEST(NoticeWords, NamesAnUnknownEventAsASystemNoticeOutsideGroupsAndKeepsItsHumanText) {
  Notice coded = notice(NoticeKind::group_event);
  coded.code = 6;
  Message m = notice_message(coded);
  EXPECT_EQ(render_body(m, Lang::en, ChatKind::chat),
            "<div dir=\"auto\">⚙️ System notice (code 6)</div>");
  EXPECT_EQ(render_body(m, Lang::en, ChatKind::broadcast),
            "<div dir=\"auto\">⚙️ System notice (code 6)</div>");
  EXPECT_EQ(column(m, "notice", ChatKind::chat), "System notice (code 6)");
  EXPECT_EQ(column(m, "event", ChatKind::chat), "6");
  // The row's own text follows the fallback words after a dot and is escaped like any other text.
  // It is the only hint to what an unknown event was about.
  m.text = "Ann & Bob <now> friends";
  EXPECT_EQ(
      render_body(m, Lang::en, ChatKind::group),
      "<div dir=\"auto\">⚙️ Group event (code 6) · Ann &amp; Bob &lt;now&gt; friends</div>");
  m.text = "{\"k\":1}";  // machine data is not shown
  EXPECT_EQ(render_body(m, Lang::en, ChatKind::group),
            "<div dir=\"auto\">⚙️ Group event (code 6)</div>");
  // A group's own kind outside a group is not claimed.
  Notice added = notice(NoticeKind::member_added, "Ann", "Bob");
  // Since "Ann added Bob" makes no sense in a one-to-one chat, the names are left out and only the
  // code 12 remains. A changed number can happen in any chat, so the next case keeps its full
  // words.
  added.code = 12;
  EXPECT_EQ(render_body(notice_message(added), Lang::en, ChatKind::chat),
            "<div dir=\"auto\">⚙️ System notice (code 12)</div>");
  EXPECT_EQ(render_body(notice_message(notice(NoticeKind::number_changed, "", "Ann")), Lang::en,
                        ChatKind::chat),
            "<div dir=\"auto\">⚙️ <bdi>Ann</bdi> changed their number</div>");
  // A named notice says its own words, not the row's.
  Message named = notice_message(notice(NoticeKind::member_left, "", "Bob"));
  named.text = "stored words";
  EXPECT_FALSE(has(render_body(named, Lang::en, ChatKind::group), "stored words"));
  // The message still holds the JSON text set above, so this also checks that machine data stays
  // off the Arabic page. The code is written in Arabic digits there.
  EXPECT_EQ(render_body(m, Lang::ar, ChatKind::chat),
            "<div dir=\"auto\">⚙️ إشعار من النظام (الرمز ٦)</div>");
}

// The page language decides the words on the page only. The CSV column takes no language and stays
// English, so its values do not depend on how the pages were made.
TEST(NoticeWords, AreArabicOnArabicPages) {
  const Message m = notice_message(notice(NoticeKind::member_added, "Ann", "Bob"));
  EXPECT_EQ(render_body(m, Lang::ar, ChatKind::group),
            "<div dir=\"auto\">⚙️ أضاف <bdi>Ann</bdi> <bdi>Bob</bdi></div>");
  EXPECT_EQ(column(m, "notice", ChatKind::group), "Ann added Bob");
  // One day is written in words without a digit, as Arabic does for a single unit; seven days take
  // an Arabic digit and the plural.
  EXPECT_EQ(timer_text(Lang::ar, "86400"), "يوم واحد");
  EXPECT_EQ(timer_text(Lang::ar, "604800"), "٧ أيام");
}

// Builds a call message. A call counts as a group call when it has participants, and that has to
// be read before the list is moved into the call. A missing duration differs from one of zero: the
// CSV tells them apart.
Message call(bool from_me, bool video, CallOutcome outcome, std::optional<double> duration,
             std::vector<std::string> participants = {}) {
  Message m;
  m.kind = MessageKind::call;
  m.from_me = from_me;
  Call c;
  c.video = video;
  c.outcome = outcome;
  c.duration = duration;
  c.group = !participants.empty();
  c.participants = std::move(participants);
  m.call = c;
  return m;
}

// The page line is built from parts joined by dots, and a part that is not known is left out. The
// CSV "call" column holds the same facts as plain words, with "group" added when there are
// participants, and the duration goes to its own column as seconds with a decimal.
TEST(CallLine, SaysDirectionKindKnownOutcomeDurationAndParties) {
  struct Case {
    Message m;
    std::string page, call, duration;
  };
  // An unknown outcome adds no word to either output. The raw result code is kept for the CSV
  // alone, in "call_result", so nothing is lost by not naming it.
  Message coded = call(false, false, CallOutcome::unknown, std::nullopt);
  coded.call->result_code = 5;
  // 65 seconds reads 1:05, and 3723.4 is 1 hour, 2 minutes and 3 seconds, so 1:02:03 with the
  // fraction dropped. A declined call of 0 seconds shows no duration on the page, yet its CSV
  // value is "0.0", while a call without a duration gives an empty value.
  const Case cases[] = {
      {call(true, false, CallOutcome::answered, 65), "📞 Outgoing voice call · answered · 1:05",
       "voice outgoing answered", "65.0"},
      {call(false, true, CallOutcome::missed, std::nullopt), "📹 Incoming video call · missed",
       "video incoming missed", ""},
      {call(false, false, CallOutcome::declined, 0), "📞 Incoming voice call · declined",
       "voice incoming declined", "0.0"},
      {coded, "📞 Incoming voice call", "voice incoming", ""},
      {call(true, true, CallOutcome::answered, 3723.4, {"Ann", "<Bob>"}),
       "📹 Outgoing video call · answered · 1:02:03 · with <bdi>Ann</bdi>, <bdi>&lt;Bob&gt;</bdi>",
       "video outgoing group answered", "3723.4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_body(c.m), "<div class=\"file\">" + c.page + "</div>") << c.call;
    EXPECT_EQ(column(c.m, "call"), c.call);
    EXPECT_EQ(column(c.m, "call_duration"), c.duration);
  }
  EXPECT_EQ(column(coded, "call_result"), "5");
  // Index 4 is the group call, the last case in the array, so a case added before it moves this
  // index. The CSV joins the participants with semicolons and leaves the angle brackets as they
  // are.
  EXPECT_EQ(column(cases[4].m, "call_participants"), "Ann; <Bob>");
  // A call row may come without its details. The direction is then not claimed, although from_me
  // has a value, and the "call" column stays empty.
  Message bare;
  bare.kind = MessageKind::call;
  EXPECT_EQ(render_body(bare), "<div class=\"file\">📞 Call</div>");
  EXPECT_EQ(column(bare, "call"), "");
  // A missed call with a duration above zero does show it, here 8 seconds as ٠:٠٨. The words, the
  // digits and their order follow the page language.
  EXPECT_EQ(render_body(call(true, false, CallOutcome::missed, 8), Lang::ar),
            "<div class=\"file\">📞 مكالمة صوتية صادرة · فائتة · ٠:٠٨</div>");
}

Message text_message(std::string text) {
  Message m;
  m.text = std::move(text);
  return m;
}

// The page groups reactions by emoji in the order each first appears: the two thumbs become one
// entry with "2" and both names, though the heart stands between them. A count of one is not
// written. The names appear twice, in the title and in a "vh" span. The CSV does not group and
// keeps one entry per reaction in stored order.
TEST(Reactions, ShowEachEmojiOnceWithItsCountAndWhoChoseIt) {
  Message m = text_message("hi");
  m.reactions = {{"👍", "Ann", "", 1.0}, {"❤️", "You", "", 2.0}, {"👍", "<Bob>", "", 3.0}};
  const std::string body = render_body(m);
  EXPECT_TRUE(has(body,
                  "<div class=\"reacts\"><span class=\"vh\">Reactions: </span>"
                  "<span class=\"react\" title=\"Ann, &lt;Bob&gt;\">👍 2<span class=\"vh\"> "
                  "(Ann, &lt;Bob&gt;)</span></span><span class=\"react\" title=\"You\">❤️<span "
                  "class=\"vh\"> (You)</span></span></div>"))
      << body;
  EXPECT_EQ(column(m, "reactions"), "👍 Ann; ❤️ You; 👍 <Bob>");
}

// Reactions whose emoji is empty or only spaces are dropped together with their names. One without
// a name is kept, but has no title attribute and no list of names.
TEST(Reactions, RideOutOddEmojiBytesEmptyEmojiAndNoNames) {
  Message m = text_message("hi");
  // F0 9F is the start of a four-byte UTF-8 character with its last two bytes missing. Writing it
  // out unchanged would make the page invalid UTF-8.
  m.reactions = {
      {"\xF0\x9F", "Ann", "", {}}, {"", "Bob", "", {}}, {"  ", "Cy", "", {}}, {"🔥", "", "", {}}};
  const std::string body = render_body(m);
  EXPECT_TRUE(has(body, "<span class=\"react\" title=\"Ann\">\xEF\xBF\xBD")) << body;
  EXPECT_TRUE(has(body, "<span class=\"react\">🔥</span>")) << body;
  EXPECT_FALSE(has(body, "Bob"));
  EXPECT_FALSE(has(body, "Cy"));
  std::string record;
  format_message_record(chat_of(ChatKind::chat), m, record);
  // The row keeps the broken bytes as they are. They are replaced only when the record is written
  // out, one U+FFFD for each of the two bad bytes, which is why the next check looks for two marks
  // in a row.
  EXPECT_EQ(column(m, "reactions"), "\xF0\x9F Ann; 🔥");
  EXPECT_TRUE(has(record, ",\xEF\xBF\xBD\xEF\xBF\xBD Ann; 🔥,")) << record;
  // When every reaction is dropped the whole block goes too, so no lone "Reactions: " label is
  // left under the message.
  Message none = text_message("x");
  none.reactions = {{"", "Bob", "", {}}};
  EXPECT_FALSE(has(render_body(none), "reacts"));
}

// The caller of render_body decides about the link: with a target the quote is an <a>, without one
// it is a <div> with the same content. The quoted key 7 alone does not make a link, since the
// renderer cannot tell on which page that message is, but it goes to the "reply_to" column either
// way.
TEST(QuoteBlock, ShowsSenderAndSnippetLinkedOnlyWhenGiven) {
  Message reply = text_message("yes!");
  reply.quote = Quote{7, 100.0, "Ann <A>", "Shall we go?", MessageKind::text};
  EXPECT_EQ(render_body(reply, Lang::en, ChatKind::chat, std::string("page-1.html#m7")),
            "<a class=\"quote\" href=\"page-1.html#m7\"><span class=\"vh\">In reply to </span>"
            "<span class=\"qwho\"><bdi>Ann &lt;A&gt;</bdi></span><span class=\"qtxt\" "
            "dir=\"auto\">Shall we go?</span></a><div class=\"txt\" dir=\"auto\">yes!</div>");
  EXPECT_EQ(
      render_body(reply),
      "<div class=\"quote\"><span class=\"vh\">In reply to </span><span class=\"qwho\"><bdi>Ann "
      "&lt;A&gt;</bdi></span><span class=\"qtxt\" dir=\"auto\">Shall we go?</span></div>"
      "<div class=\"txt\" dir=\"auto\">yes!</div>");
  EXPECT_EQ(column(reply, "reply_to"), "7");
  EXPECT_EQ(column(reply, "quoted"), "Ann <A>: Shall we go?");

  // A quote without a snippet is named by the kind of the quoted message in brackets, and without
  // a sender the name span is left out. A text message whose words are missing reads "[Message]".
  // The CSV takes its word from kind_word instead, so the two may differ.
  const std::pair<MessageKind, std::string> media[] = {{MessageKind::image, "[Photo]"},
                                                       {MessageKind::sticker, "[Sticker]"},
                                                       {MessageKind::audio, "[Audio]"},
                                                       {MessageKind::document, "[Document]"},
                                                       {MessageKind::text, "[Message]"}};
  for (const auto& [kind, word] : media) {
    Message r = text_message("ok");
    r.quote = Quote{{}, {}, "", "", kind};
    const std::string body = render_body(r);
    EXPECT_TRUE(has(body,
                    "<div class=\"quote\"><span class=\"vh\">In reply to </span><span "
                    "class=\"qtxt\" dir=\"auto\">" +
                        word + "</span></div>"))
        << body;
    EXPECT_EQ(column(r, "quoted"), "[" + std::string(kind_word(kind)) + "]");
    EXPECT_EQ(column(r, "reply_to"), "");
  }
  // The snippet of 600 letters is cut on the page and the cut is marked. Uncut text would have no
  // ellipsis before the closing tag and would fail here.
  Message long_quote = text_message("ok");
  long_quote.quote = Quote{{}, {}, "Ann", std::string(600, 'x'), MessageKind::text};
  EXPECT_TRUE(has(render_body(long_quote), std::string(400, 'x') + "…</span>"));
}

// A dated message of day `day` (0, 1, ...) of March 2024, at `minute` past nine.
Message at(std::int64_t pk, int day, int minute, std::string text) {
  Message m = text_message(std::move(text));
  m.pk = pk;
  m.when = DateTime{2024, 3, 1 + day, 9, minute, 0, 0};
  // The base is 1 March 2024, 09:00 UTC, so this agrees with the date fields above. The two have
  // to be kept in step: day 1 and minute 1 add 86400 + 60 seconds, which is 2 March, 09:01.
  m.unix_time = 1709283600.0 + day * 86400 + minute * 60;
  return m;
}

// Turns m into a reply. Both the key and the time of the original are copied, because a quote
// without a time is not linked even when its key is on the page.
Message reply_to(Message m, const Message& original) {
  m.quote = Quote{original.pk, original.unix_time, "Ann", original.text, MessageKind::text};
  return m;
}

// Returns the link target of the quote in message pk. The two failures give different words, so a
// test that expects "(no link)" also proves that the message itself is on the page.
std::string quote_href(const std::string& page, std::int64_t pk) {
  std::smatch found;
  const std::string id = "id=\"m" + std::to_string(pk) + "\"";
  const std::size_t start = page.find(id);
  if (start == std::string::npos) return "(no message)";
  // The quote stands at the start of a bubble, so a short window after the id is enough. It has to
  // be a named string: the match keeps iterators into it until the return copies the target out.
  const std::string rest = page.substr(start, 600);
  if (!std::regex_search(rest, found, std::regex("class=\"quote\" href=\"([^\"]*)\"")))
    return "(no link)";
  return found[1];
}

// Pages of at most two messages: the parts are [1 2] [3 4] [5 6], each a day.
TEST(QuoteLinks, LinkToTheOriginalInTheSamePartAndInEarlierOnes) {
  testing::TempDir dir;
  const Chat chat = chat_of(ChatKind::chat);
  const Message m1 = at(1, 0, 0, "one"), m2 = at(2, 0, 1, "two"), m3 = at(3, 1, 0, "three");
  const Message m5 = at(5, 2, 0, "five");
  std::vector<Message> messages = {m1,
                                   reply_to(m2, m1),
                                   m3,
                                   reply_to(at(4, 1, 1, "four"), m1),
                                   reply_to(m5, m3),
                                   reply_to(at(6, 2, 1, "six"), m5)};
  Message missing = at(7, 2, 2, "seven");
  missing.quote = Quote{99, 1e10, "Ann", "not here", MessageKind::text};  // after every message
  Message early = at(8, 2, 3, "eight");
  early.quote = Quote{98, 1.0, "Ann", "before the chat", MessageKind::text};
  // The last argument is the limit of messages in a part. With two messages a day and a limit of
  // 2, each day fills one part.
  ChatPages pages(dir.path(), chat, PageSettings{"UTC", Lang::en}, "e", 2);
  for (const Message& m : messages) pages.add(m);
  // The last part is named index.html and the ones before it page-1.html and page-2.html, so the
  // files can be read only once no more messages can come.
  pages.finish();
  const std::string p1 = testing::read_text(dir.path() / "page-1.html");
  const std::string p2 = testing::read_text(dir.path() / "page-2.html");
  const std::string last = testing::read_text(dir.path() / "index.html");
  // In the same file the link is the bare fragment. Message 4 is in part 2 and quotes message 1 in
  // part 1, so its link needs the file name as well: page-1.html#m1. Message 5 does the same from
  // index.html to part 2.
  EXPECT_EQ(quote_href(p1, 2), "#m1");
  EXPECT_EQ(quote_href(p2, 4), "page-1.html#m1");
  EXPECT_EQ(quote_href(last, 5), "page-2.html#m3");
  EXPECT_EQ(quote_href(last, 6), "#m5");
  EXPECT_TRUE(has(p1, "id=\"m1\""));
  EXPECT_TRUE(has(p2, "id=\"m3\""));
  // No message text here contains these two characters, so finding them would mean that the page
  // writer had left something of its own in the finished pages.
  EXPECT_FALSE(has(p1 + p2 + last, "<@"));
}

// Two days that share a part, then a day that does not fit: the link from the second day to the
// first is decided only when the day is placed.
TEST(QuoteLinks, LinkRightWhetherTheReplysDayJoinsTheOriginalsPartOrNot) {
  testing::TempDir dir;
  const Chat chat = chat_of(ChatKind::chat);
  const Message m1 = at(1, 0, 0, "one");
  const std::vector<Message> messages = {
      m1, reply_to(at(2, 1, 0, "two"), m1),                      // day 2 joins part 1
      reply_to(at(3, 2, 0, "three"), m1), at(4, 2, 1, "four")};  // day 3 does not fit: part 2
  // The limit is 3. Days one and two have one message each and share part 1. Day three has two,
  // and 2 + 2 is more than 3, so it starts a new part although one place was left.
  ChatPages pages(dir.path(), chat, PageSettings{"UTC", Lang::en}, "e", 3);
  for (const Message& m : messages) pages.add(m);
  pages.finish();
  const std::string p1 = testing::read_text(dir.path() / "page-1.html");
  const std::string last = testing::read_text(dir.path() / "index.html");
  // Both replies quote message 1, yet the targets differ. A link fixed when the reply was added,
  // before its day had a place, would be wrong for one of them.
  EXPECT_EQ(quote_href(p1, 2), "#m1");
  EXPECT_EQ(quote_href(last, 3), "page-1.html#m1");
}

// Three ways for a quote to stay unlinked: its time lies after every message, before the first
// one, or is not known. The third names key 1, which is on the pages, so the key alone is not
// enough.
TEST(QuoteLinks, LeaveAQuoteWhoseOriginalIsNotOnThePagesUnlinked) {
  testing::TempDir dir;
  const Chat chat = chat_of(ChatKind::chat);
  Message later = at(2, 0, 1, "reply");
  later.quote = Quote{99, 1e10, "Ann", "not yet", MessageKind::text};
  Message before = at(3, 0, 2, "reply");
  before.quote = Quote{98, 1.0, "Ann", "before the chat", MessageKind::text};
  Message untimed = at(4, 0, 3, "reply");
  untimed.quote = Quote{1, {}, "Ann", "one", MessageKind::text};
  ChatPages pages(dir.path(), chat, PageSettings{"UTC", Lang::en}, "e", 2);
  for (const Message& m : {at(1, 0, 0, "one"), later, before, untimed}) pages.add(m);
  pages.finish();
  // The parts are joined because it does not matter here which one a reply landed in, only that no
  // link was made for it.
  const std::string all = testing::read_text(dir.path() / "page-1.html") +
                          testing::read_text(dir.path() / "index.html");
  for (std::int64_t pk : {2, 3, 4}) EXPECT_EQ(quote_href(all, pk), "(no link)") << pk;
  // The quote itself is still shown, as a plain block without a target.
  EXPECT_TRUE(has(all, "<div class=\"quote\">"));
}

// Covers the marks that change how a whole message reads. Times need the full page, so the edit is
// checked through render_chat_html, and the other marks through the body alone.
TEST(RenderBody, ShowsEditsDeletionsViewOnceAndPolls) {
  Message edited = text_message("fixed");
  edited.when = DateTime{2024, 3, 5, 14, 0, 0, 0};
  edited.edited = true;
  // The datetime attribute and the CSV give the edit in UTC, 14:05, while the visible text is the
  // local time from edited_when: with an offset of 3600 seconds that is 15:05.
  edited.edited_unix = 1709647500;  // 14:05 UTC
  edited.utc_offset = 3600;
  edited.unix_time = 1709643600;
  edited.edited_when = DateTime{2024, 3, 5, 15, 5, 0, 0};
  const std::string page = render_chat_html(chat_of(ChatKind::chat), {edited}, "e");
  EXPECT_TRUE(has(
      page,
      "<span class=\"edited\">edited <time datetime=\"2024-03-05T14:05:00Z\">15:05</time></span>"))
      << page;
  EXPECT_EQ(column(edited, "edited"), "2024-03-05T14:05:00Z");
  // Without the moment of the edit the page says just "edited", even though edited_when is still
  // set, and the CSV column falls back from a time to "yes".
  edited.edited_unix.reset();
  EXPECT_TRUE(has(render_chat_html(chat_of(ChatKind::chat), {edited}, "e"),
                  "<span class=\"edited\">edited</span>"));
  EXPECT_EQ(column(edited, "edited"), "yes");
  EXPECT_EQ(column(text_message("x"), "edited"), "");

  Message deleted;
  deleted.kind = MessageKind::deleted;
  EXPECT_EQ(render_body(deleted), "<div class=\"missing\">🚫 This message was deleted</div>");
  EXPECT_EQ(column(deleted, "deleted"), "yes");
  EXPECT_EQ(column(text_message("x"), "deleted"), "");

  // The label is added before the picture and does not replace it: a view-once file that was
  // exported is still shown and linked.
  Message once;
  once.kind = MessageKind::image;
  once.view_once = true;
  once.export_file = "media/t.jpg";
  EXPECT_EQ(
      render_body(once),
      "<div class=\"file\">👁 View once</div><a href=\"media/t.jpg\" target=\"_blank\"><img "
      "src=\"media/t.jpg\" alt=\"Picture\"></a>");
  EXPECT_EQ(column(once, "view_once"), "yes");

  // The question is the message's own text; the options follow as a list. The scale of each meter
  // is the sum of all votes, 3 + 1 + 0 = 4, so the bars can be compared with each other. One vote
  // is singular and zero is plural, and the voters are listed only where names are known.
  Message poll = text_message("Where <to>?");
  poll.kind = MessageKind::poll;
  poll.poll =
      Poll{{{"Park", 3, {"Ann", "Bob", "You"}}, {"Beach & sea", 1, {}}, {"Home", 0, {}}}, false};
  EXPECT_EQ(
      render_body(poll),
      "<div class=\"file\">📊 Poll</div><div class=\"txt\" dir=\"auto\">Where &lt;to&gt;?</div>"
      "<ul class=\"poll\"><li><span class=\"opt\" dir=\"auto\">Park</span> <span "
      "class=\"votes\">3 votes</span><meter min=\"0\" max=\"4\" value=\"3\" aria-label=\"Park: 3 "
      "votes\"></meter><span class=\"voters\">Ann, Bob, You</span></li><li><span class=\"opt\" "
      "dir=\"auto\">Beach &amp; sea</span> <span class=\"votes\">1 vote</span><meter min=\"0\" "
      "max=\"4\" value=\"1\" aria-label=\"Beach &amp; sea: 1 vote\"></meter></li><li><span "
      "class=\"opt\" dir=\"auto\">Home</span> <span class=\"votes\">0 votes</span><meter "
      "min=\"0\" max=\"4\" value=\"0\" aria-label=\"Home: 0 votes\"></meter></li></ul>");
  EXPECT_EQ(column(poll, "poll"), "Park=3; Beach & sea=1; Home=0");
  // A poll may have lost its options. Its question still shows, and no empty list is written.
  poll.poll->options.clear();
  EXPECT_EQ(
      render_body(poll),
      "<div class=\"file\">📊 Poll</div><div class=\"txt\" dir=\"auto\">Where &lt;to&gt;?</div>");
  EXPECT_EQ(column(poll, "poll"), "");
}

// Gives a media message whose file already has its place in the export. The path is used as the
// link target as it is, and its last part serves as the shown name.
Message media(MessageKind kind, std::string file) {
  Message m;
  m.kind = kind;
  m.export_file = std::move(file);
  return m;
}

// Each kind gets its own element: a sticker a linked image, audio and video a player with a
// download link, a document only the link. A GIF is an .mp4 file here, so it is shown as a video.
TEST(RenderBody, ShowsStickersPlayersWithDurationsAndDocumentSizes) {
  Message sticker = media(MessageKind::sticker, "media/s.webp");
  Message voice = media(MessageKind::audio, "media/v.opus");
  // The fraction is cut off and not rounded: 7.9 seconds reads 0:07 on the page. The CSV keeps
  // 7.9. The GIF below has no duration, and its line ends after the link.
  voice.media_duration = 7.9;
  Message clip = media(MessageKind::video, "media/c.mp4");
  clip.media_duration = 125;
  Message gif = media(MessageKind::gif, "media/g.mp4");
  Message doc = media(MessageKind::document, "media/r.pdf");
  // A title takes the place of the file name in the link's text, while the target stays the
  // exported file. The size is rounded to one decimal, 1536000 bytes as 1.5 MB, and the CSV has
  // the exact number.
  doc.media_title = "Report";
  doc.media_size = 1536000;
  const std::pair<Message, std::string> cases[] = {
      {sticker,
       "<a href=\"media/s.webp\" target=\"_blank\"><img src=\"media/s.webp\" alt=\"Sticker\"></a>"},
      {voice,
       "<audio src=\"media/v.opus\" controls preload=\"none\"></audio><div class=\"file\">🎤 "
       "<a href=\"media/v.opus\" download>v.opus</a> · 0:07</div>"},
      {clip,
       "<video src=\"media/c.mp4\" controls preload=\"none\"></video><div class=\"file\">🎬 "
       "<a href=\"media/c.mp4\" download>c.mp4</a> · 2:05</div>"},
      {gif,
       "<video src=\"media/g.mp4\" controls preload=\"none\"></video><div class=\"file\">🎬 "
       "<a href=\"media/g.mp4\" download>g.mp4</a></div>"},
      {doc, "<div class=\"file\">📎 <a href=\"media/r.pdf\" download>Report</a> · 1.5 MB</div>"},
  };
  for (const auto& [m, html] : cases) EXPECT_EQ(render_body(m), html) << m.export_file;
  // Digits, decimal mark and unit follow the page language, but the title is the sender's own text
  // and stays as it is.
  EXPECT_EQ(render_body(doc, Lang::ar),
            "<div class=\"file\">📎 <a href=\"media/r.pdf\" download>Report</a> · ١٫٥ م.ب</div>");
  EXPECT_EQ(column(doc, "media_size"), "1536000");
  EXPECT_EQ(column(voice, "media_duration"), "7.9");
  // Plain bytes are written without a decimal; larger units have one even when it is zero, as in
  // the line below.
  EXPECT_EQ(size_text(Lang::en, 512), "512 B");
  EXPECT_EQ(size_text(Lang::ar, 2048), "٢٫٠ ك.ب");
}

TEST(RenderBody, ShowsContactCardNumbers) {
  Message card;
  card.kind = MessageKind::contact;
  card.vcard_name = "Sam";
  // Only lines whose property is TEL count, in either letter case, with or without a group prefix
  // such as "item1." and parameters such as "type=CELL". The number is what follows the colon, so
  // the waid digits are not used. The empty HOME number is skipped, and so is the NOTE, whose
  // value merely looks like a phone line.
  card.vcard =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Sam\r\nitem1.TEL;type=CELL;waid=15555550123:+1 "
      "555-555-0123\r\n"
      "tel:<+44 20>\r\nTEL;TYPE=HOME:\r\nNOTE:TEL:1\r\nEND:VCARD\r\n";
  // Numbers are set left to right by force, since on a right-to-left page the plus sign and the
  // groups of digits could otherwise change places.
  EXPECT_EQ(render_body(card),
            "<div class=\"file\">👤 Sam (contact card) · <bdi dir=\"ltr\">+1 555-555-0123</bdi>, "
            "<bdi dir=\"ltr\">&lt;+44 20&gt;</bdi></div>");
  // The name has to match as a whole: X-TEL ends with it and TELEX begins with it, and neither
  // counts. Lines ending in a bare newline are read as well as those with a carriage return.
  EXPECT_EQ(vcard_numbers("TEL:1\nX-TEL:2\nTELEX:3\n"), std::vector<std::string>{"1"});
  EXPECT_TRUE(vcard_numbers("").empty());
}

// A mention in the text is a number, and the list gives the name to show for it, which is escaped.
// The match needs the whole number: @49151234 begins with @4915123 but is someone else and stays
// as it is. Inside an address the mention ends the link, so the <a> covers only the part before it
// and no tag lands within the href.
TEST(RenderBody, ShowsMentionsByName) {
  Message m = text_message("hi @4915123 and @49151234, see https://a.example/@4915123 @4915123");
  m.mentions = {{"@4915123", "Ann <A>"}, {"@999", ""}};
  EXPECT_EQ(render_body(m),
            "<div class=\"txt\" dir=\"auto\">hi <bdi class=\"at\">@Ann &lt;A&gt;</bdi> and "
            "@49151234, see <a href=\"https://a.example/\" target=\"_blank\" "
            "rel=\"noopener\">https://a.example/</a><bdi class=\"at\">@Ann &lt;A&gt;</bdi> <bdi "
            "class=\"at\">@Ann &lt;A&gt;</bdi></div>");
  // The CSV lists the stored pairs whether or not the text uses them, so @999, which is not in the
  // text and has no name, still appears with an empty value.
  EXPECT_EQ(column(m, "mentions"), "@4915123=Ann <A>; @999=");
}

// Anyone who reads the CSV by position relies on the first nineteen columns, so a new one may only
// go after them. For a plain text message all that follow must be empty, so a default such as "0"
// or "no" in a new column fails here.
TEST(CsvExtras, LeaveAnOrdinaryMessagesNewColumnsEmptyAndKeepTheOldOnesFirst) {
  const std::array<std::string_view, 19> OLD = {
      "chat",   "chat_kind", "chat_jid",   "timestamp",     "from_me",   "sender",    "sender_jid",
      "type",   "text",      "media_file", "media_title",   "latitude",  "longitude", "url",
      "status", "starred",   "message_id", "timestamp_utc", "utc_offset"};
  for (std::size_t i = 0; i < OLD.size(); ++i) EXPECT_EQ(CSV_FIELDS[i], OLD[i]);
  const CsvRow row = csv_row(chat_of(ChatKind::chat), text_message("plain"));
  for (std::size_t i = OLD.size(); i < row.size(); ++i) EXPECT_EQ(row[i], "") << CSV_FIELDS[i];
  Message m = text_message("x");
  m.key_id = "3EB0ABC";
  m.media_mime = "image/jpeg";
  EXPECT_EQ(column(m, "key_id"), "3EB0ABC");
  EXPECT_EQ(column(m, "media_mime"), "image/jpeg");
}

// A message with one extra and no other: every extra alone still fills its own column (the
// record of a message without extras is made without looking at them one by one).
TEST(CsvExtras, FillTheirColumnEachAloneOnAnOtherwisePlainMessage) {
  // The setter changes just one thing on a text message, so a value that appears can have come
  // from nowhere else. A new extra needs a case of its own here.
  struct Case {
    std::string_view column;
    std::function<void(Message&)> set;
    std::string value;
  };
  const Case cases[] = {
      {"reply_to", [](Message& m) { m.quote = Quote{7, {}, "", "", MessageKind::text}; }, "7"},
      {"quoted", [](Message& m) { m.quote = Quote{{}, {}, "Ann", "hi", MessageKind::text}; },
       "Ann: hi"},
      {"reactions", [](Message& m) { m.reactions = {{"👍", "Ann", "", {}}}; }, "👍 Ann"},
      {"edited", [](Message& m) { m.edited = true; }, "yes"},
      {"deleted", [](Message& m) { m.kind = MessageKind::deleted; }, "yes"},
      {"view_once", [](Message& m) { m.view_once = true; }, "yes"},
      {"call_duration", [](Message& m) { m.call = Call{false, false, {}, 12.5, {}, {}}; }, "12.5"},
      {"poll", [](Message& m) { m.poll = Poll{{{"Park", 3, {}}}, false}; }, "Park=3"},
      {"event", [](Message& m) { m.event = 58; }, "58"},
      {"notice",
       [](Message& m) { m.notice = Notice{NoticeKind::group_event, "", "", "", "", {}}; },
       "System notice"},
      {"media_size", [](Message& m) { m.media_size = 1536; }, "1536"},
      {"media_duration", [](Message& m) { m.media_duration = 7.5; }, "7.5"},
      {"media_mime", [](Message& m) { m.media_mime = "audio/ogg"; }, "audio/ogg"},
      {"mentions", [](Message& m) { m.mentions = {{"@49", "Bob"}}; }, "@49=Bob"},
      {"key_id", [](Message& m) { m.key_id = "3EB0"; }, "3EB0"},
  };
  // Every case starts from a fresh message, so no extra carries over to the next one.
  for (const Case& c : cases) {
    Message m = text_message("x");
    c.set(m);
    EXPECT_EQ(column(m, c.column), c.value) << c.column;
    std::string direct, via_row;
    // There are two ways to the record of a message: directly, or through the full row. Both must
    // give the same bytes, so an extra that the direct way overlooks shows up as a difference
    // here.
    format_message_record(chat_of(ChatKind::chat), m, direct);
    CsvWriter::format_record(csv_row(chat_of(ChatKind::chat), m), via_row);
    EXPECT_EQ(direct, via_row) << c.column;
  }
}

// The hour appears only from 3600 seconds on, and minutes then take two digits: 1:00:00. Negative,
// NaN and infinite values all read 0:00. They have to be caught before the conversion to a whole
// number, which C++ leaves undefined for NaN and infinity.
TEST(DurationText, WritesWholeSecondsAsAClock) {
  const std::pair<double, const char*> cases[] = {
      {0, "0:00"},
      {7.9, "0:07"},
      {65, "1:05"},
      {3600, "1:00:00"},
      {-3, "0:00"},
      {std::numeric_limits<double>::quiet_NaN(), "0:00"},
      {std::numeric_limits<double>::infinity(), "0:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(duration_text(seconds), text) << seconds;
}

}  // namespace
}  // namespace talvex
