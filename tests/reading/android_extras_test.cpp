// What the 2021 layout keeps beside a message row: notices, calls, reactions, replies, polls,
// mentions, edits, deletions, view-once media and media details.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "reading/android_reader.h"
#include "reading/row_order.h"
#include "support/android_store_builder.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::AndroidSchema;
using testing::Row;

// Milliseconds, the unit of the stored timestamps. The reader gives seconds, so expectations
// divide by 1000.0: T0 + 2000 is read as 1700000002.0.
constexpr std::int64_t T0 = 1700000000000;
constexpr char GROUP[] = "120363041234566789@g.us";
constexpr char PERSON[] = "15555550123@s.whatsapp.net";
// A second identity of Lina. Only the link made by add_lid leads from it to LINA and so to her
// name in wa.db.
constexpr char LID[] = "98765432100123@lid";
constexpr char LINA[] = "4477001122@s.whatsapp.net";
constexpr char BEA[] = "15550002222@s.whatsapp.net";  // not in the address book
// What the reader must show for somebody without a name: a plus sign and the digits before the @
// of the JID.
constexpr char BEA_NAME[] = "+15550002222";

// A database with a group ("Team": Lina by her LID, Bea by number) and a one-to-one chat with
// Sam, the names in wa.db.
struct Chats {
  // The order of these members matters, as they are initialised from top to bottom: work is made
  // from dir, and build is opened on a path inside work.
  testing::TempDir dir;
  fs::path work = dir / "work";
  testing::AndroidStoreBuilder build;
  std::int64_t group = 0, person = 0;

  // The schema can be cut down, for example with without("message_call_log"), to imitate a
  // database that lacks a table. The group's subject is stored with the chat itself, while the
  // names of people go to wa.db.
  explicit Chats(AndroidSchema schema = {}) : build(work / "msgstore.db", std::move(schema)) {
    group = build.add_chat(GROUP, {{"subject", "Team"}}, 1);
    person = build.add_chat(PERSON);
    build.add_lid(LID, LINA);
    testing::write_wa_db(work / "wa.db", {{{"jid", LINA}, {"display_name", "Lina"}},
                                          {{"jid", PERSON}, {"display_name", "Sam"}}});
  }
  std::int64_t jid(const std::string& raw) { return build.add_jid(raw); }
  // Adds a row and returns its id, which is also the pk the reader gives the message, so tests
  // keep it to find the message again through Read::at. Without from_me or a sender in extra, the
  // row says nothing about who wrote it.
  std::int64_t message(std::int64_t chat, std::int64_t at, Row extra = {}) {
    Row row = {{"chat_row_id", chat}, {"timestamp", at}};
    row.insert(row.end(), extra.begin(), extra.end());
    return build.add_message(row);
  }
  // The sender is stored as the row id of its JID, not as text, so jid() has to supply that id
  // before the message goes in.
  std::int64_t from(std::int64_t chat, const std::string& sender, std::int64_t at, Row extra = {}) {
    extra.emplace_back("sender_jid_row_id", jid(sender));
    return message(chat, at, std::move(extra));
  }
  // finish() must come before the database is opened for reading, so a test adds all its rows
  // first and calls this once. The result works on paths inside dir, so the Chats object has to
  // outlive it.
  WhatsAppData open() {
    build.finish();
    return WhatsAppData(work / "msgstore.db", std::make_unique<FolderMedia>(dir.path()), work,
                        DataPlatform::android);
  }
};

// Every listed chat's messages by JID, with each message by pk.
struct Read {
  std::map<std::string, std::vector<Message>> chats;
  std::map<std::int64_t, Message> by_pk;
  // Reads everything at once and checks on the way that count_messages agrees with the number of
  // messages handed over, so each test that makes a Read tests the count too. emplace keeps the
  // first message if several share a pk.
  explicit Read(WhatsAppData& data) {
    const auto reader = open_reader(data);
    for (const Chat& chat : reader->chats()) {
      std::vector<Message> m = load_messages(*reader, chat);
      EXPECT_EQ(reader->count_messages(chat), std::ssize(m)) << chat.jid;
      for (const Message& x : m) by_pk.emplace(x.pk, x);
      chats[chat.jid] = std::move(m);
    }
  }
  // Throwing here makes a message that was not read fail the test with its pk in the text, where a
  // plain look-up would go on with an invalid iterator.
  const Message& at(std::int64_t pk) const {
    const auto it = by_pk.find(pk);
    if (it == by_pk.end()) throw std::runtime_error("not read: " + std::to_string(pk));
    return it->second;
  }
};

// One notice row with what must be read from it. The action is both input and expectation: it is
// stored in message_system and must come back unchanged as the event and the notice code. An empty
// string means that the reader must claim nothing there.
struct NoticeCase {
  const char* what;
  bool in_group;
  std::optional<std::int64_t> action;
  std::function<void(Chats&, std::int64_t)> details;  // adds the detail rows of the message
  NoticeKind kind;
  const char* actor;
  const char* member;
  const char* old_value;
  const char* new_value;
};

// One row for each member, in the given order, which is also the order of the joined names: LID
// and BEA must be read as "Lina, +15550002222".
void participants(Chats& s, std::int64_t message, std::vector<const char*> members) {
  for (const char* member : members)
    s.build.add_row("message_system_chat_participant",
                    {{"message_row_id", message}, {"user_jid_row_id", s.jid(member)}});
}

// All cases store Bea as the sender, also those in the one-to-one chat. There the actor must still
// be Sam, since the other side of such a chat is the chat's own person whatever the sender column
// says.
TEST(AndroidNotices, NameOnlyWhatTheCodeOrADetailTableShowsAndNoGroupKindInAOneToOneChat) {
  using K = NoticeKind;
  auto none = [](Chats&, std::int64_t) {};
  // The inner lambda copies on, because it runs long after block() has returned. The same code 58
  // means blocked or unblocked by this value alone, and stays a general event when the row is
  // absent.
  auto block = [](std::int64_t on) {
    return [on](Chats& s, std::int64_t m) {
      s.build.add_row("message_system_block_contact", {{"message_row_id", m}, {"is_blocked", on}});
    };
  };
  // The new JID is Lina's, who has a name, yet the notice must give +4477001122: a change of
  // number is told in numbers, not names.
  auto number = [](Chats& s, std::int64_t m) {
    s.build.add_row(
        "message_system_number_change",
        {{"message_row_id", m}, {"old_jid_row_id", s.jid(BEA)}, {"new_jid_row_id", s.jid(LINA)}});
  };
  // Only the old subject has a detail row. The new one must come from the message's own text,
  // "Trip".
  auto subject = [](Chats& s, std::int64_t m) {
    s.build.add_row("message_system_value_change", {{"message_row_id", m}, {"old_data", "Old"}});
  };
  auto photo = [](Chats& s, std::int64_t m) {
    s.build.add_row("message_system_photo_change", {{"message_row_id", m}});
  };
  auto members = [](Chats& s, std::int64_t m) { participants(s, m, {LID, BEA}); };
  // This table holds no JID for the joined member; the flag alone must yield "You".
  auto me_joined = [](Chats& s, std::int64_t m) {
    s.build.add_row("message_system_group", {{"message_row_id", m}, {"is_me_joined", 1}});
  };
  // Pairs of cases show what decides the kind. Codes 11, 27 and 6 give a group kind in the group
  // and only group_event in the one-to-one chat, even with the same detail row. Code 12 stays
  // group_event but still lists its members.
  const NoticeCase cases[] = {
      {"created", true, 11, none, K::group_created, BEA_NAME, "", "", "Trip"},
      {"created in 1:1", false, 11, none, K::group_event, "Sam", "", "", ""},
      {"blocked", false, 58, block(1), K::blocked, "Sam", "", "", ""},
      {"unblocked", false, 58, block(0), K::unblocked, "Sam", "", "", ""},
      {"58 without its row", false, 58, none, K::group_event, "Sam", "", "", ""},
      {"number", true, 10, number, K::number_changed, BEA_NAME, "", "+15550002222", "+4477001122"},
      {"subject", true, 27, subject, K::subject_changed, BEA_NAME, "", "Old", "Trip"},
      {"subject in 1:1", false, 27, subject, K::group_event, "Sam", "", "", ""},
      {"picture", true, 6, photo, K::picture_changed, BEA_NAME, "", "", ""},
      {"picture in 1:1", false, 6, photo, K::group_event, "Sam", "", "", ""},
      {"members", true, 12, members, K::group_event, BEA_NAME, "Lina, +15550002222", "", ""},
      {"me joined", true, 67, me_joined, K::group_event, BEA_NAME, "You", "", ""},
      {"no action row", true, std::nullopt, none, K::group_event, BEA_NAME, "", "", ""},
  };
  Chats s;
  std::vector<std::int64_t> ids;
  std::int64_t at = T0;
  for (const NoticeCase& c : cases) {
    // Every notice carries the text "Trip", so the cases also show that it becomes new_value only
    // for a created group or a changed subject. The others keep it in the message text and leave
    // new_value empty.
    const std::int64_t id = s.from(c.in_group ? s.group : s.person, BEA, at += 1000,
                                   {{"message_type", 7}, {"text_data", "Trip"}});
    // The case with no action gets no message_system row at all. It must still be read as a
    // notice, with neither event nor code.
    if (c.action)
      s.build.add_row("message_system", {{"message_row_id", id}, {"action_type", *c.action}});
    c.details(s, id);
    ids.push_back(id);
  }
  // The owner's own notice names the owner.
  const std::int64_t own = s.message(s.group, at += 1000, {{"message_type", 7}, {"from_me", 1}});
  // Code 2 comes without a detail row here, so nothing more exact than group_event may be claimed,
  // although the actor is known from from_me.
  s.build.add_row("message_system", {{"message_row_id", own}, {"action_type", 2}});
  WhatsAppData data = s.open();
  const Read read(data);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const NoticeCase& c = cases[i];
    SCOPED_TRACE(c.what);
    const Message& m = read.at(ids[i]);
    EXPECT_EQ(m.kind, MessageKind::system);
    EXPECT_EQ(m.event, c.action);
    ASSERT_TRUE(m.notice);
    EXPECT_EQ(m.notice->kind, c.kind);
    // The raw code is kept even where the kind is only group_event, so no information is lost when
    // a code is not recognised.
    EXPECT_EQ(m.notice->code, c.action);
    EXPECT_EQ(m.notice->actor, c.actor);
    EXPECT_EQ(m.notice->member, c.member);
    EXPECT_EQ(m.notice->old_value, c.old_value);
    EXPECT_EQ(m.notice->new_value, c.new_value);
    EXPECT_EQ(m.text, "Trip");
    EXPECT_TRUE(m.unix_time);
  }
  ASSERT_TRUE(read.at(own).notice);
  EXPECT_EQ(read.at(own).notice->actor, "You");
  EXPECT_EQ(read.at(own).notice->kind, NoticeKind::group_event);
}

// A call as stored and as expected. The flags, the duration and the result code must come through
// as they are; the outcome is what the reader makes of the result code.
struct CallCase {
  const char* what;
  bool in_group, from_me, video;
  std::optional<std::int64_t> duration, result;
  CallOutcome outcome;
  std::vector<const char*> others;  // a group call's participant rows
};

// Code 5 must count as answered, while 2 and 77 are unknown and keep their code. The 0 seconds of
// the second call must be read as 0 and not as missing, unlike the 0 of a media duration further
// down.
const CallCase CALLS[] = {
    {"voice in", false, false, false, 95, 5, CallOutcome::answered, {}},
    {"video out", false, true, true, 0, 2, CallOutcome::unknown, {}},
    {"video in, odd code", false, false, true, 12, 77, CallOutcome::unknown, {}},
    {"group", true, true, false, 300, 5, CallOutcome::answered, {LID, BEA}},
};

// The call_log row of a case; its group_jid_row_id ties a group call to its group.
Row call_row(Chats& s, const CallCase& c, std::int64_t at) {
  // A group call names one person here, Bea, and its group in group_jid_row_id; 0 there means no
  // group. Duration and result are wrapped in SqlValue on both sides of the choice, since a number
  // and nullptr have no common type.
  return {{"jid_row_id", s.jid(c.in_group ? BEA : PERSON)},
          {"from_me", std::int64_t{c.from_me}},
          {"timestamp", at},
          {"video_call", std::int64_t{c.video}},
          {"duration", c.duration ? testing::SqlValue(*c.duration) : testing::SqlValue(nullptr)},
          {"call_result", c.result ? testing::SqlValue(*c.result) : testing::SqlValue(nullptr)},
          {"group_jid_row_id", c.in_group ? s.jid(GROUP) : 0}};
}

// A failed ASSERT leaves only this helper, not the test that called it, so the remaining calls are
// still checked.
void expect_call(const Message& m, const CallCase& c) {
  SCOPED_TRACE(c.what);
  EXPECT_EQ(m.kind, MessageKind::call);
  EXPECT_EQ(m.from_me, c.from_me);
  ASSERT_TRUE(m.call);
  EXPECT_EQ(m.call->video, c.video);
  EXPECT_EQ(m.call->group, c.in_group);
  EXPECT_EQ(m.call->duration, c.duration);
  EXPECT_EQ(m.call->result_code, c.result);
  EXPECT_EQ(m.call->outcome, c.outcome);
  std::vector<std::string> names;
  // This compares addresses, not text. It works because the cases hold the constant LID itself; a
  // new case must use the constant too, not a literal with the same characters.
  for (const char* jid : c.others) names.push_back(jid == LID ? "Lina" : BEA_NAME);
  EXPECT_EQ(m.call->participants, names);
}

// The rows hang on the id of the call_log row, not on that of the message, so the call must be
// added first and its returned id passed in.
void add_participants(Chats& s, std::int64_t call, const CallCase& c) {
  for (const char* jid : c.others)
    s.build.add_row("call_log_participant_v2",
                    {{"call_log_row_id", call}, {"jid_row_id", s.jid(jid)}, {"call_result", 5}});
}

TEST(AndroidCalls, ReadCallRowsThroughTheirCallLogAndKeepARowWhoseLogIsGone) {
  Chats s;
  std::vector<std::int64_t> ids;
  std::int64_t at = T0;
  for (const CallCase& c : CALLS) {
    const std::int64_t id = s.message(c.in_group ? s.group : s.person, at += 1000,
                                      {{"message_type", 90}, {"from_me", std::int64_t{c.from_me}}});
    // add_call is given the message id to tie the two together and returns the id of the call,
    // which the participants need. A tied call must come out under the message's pk, not as a
    // second message.
    add_participants(s, s.build.add_call(call_row(s, c, at), id), c);
    ids.push_back(id);
  }
  // The link leads to call 999, which was never added. The row must stay in the chat as a call
  // about which nothing is known, so its outcome is unknown and it has no result code.
  const std::int64_t lost = s.message(s.person, at += 1000, {{"message_type", 90}});
  s.build.add_row("message_call_log", {{"message_row_id", lost}, {"call_log_row_id", 999}});
  WhatsAppData data = s.open();
  const Read read(data);
  for (std::size_t i = 0; i < std::size(CALLS); ++i) expect_call(read.at(ids[i]), CALLS[i]);
  EXPECT_EQ(read.at(lost).kind, MessageKind::call);
  ASSERT_TRUE(read.at(lost).call);
  EXPECT_EQ(read.at(lost).call->outcome, CallOutcome::unknown);
  EXPECT_FALSE(read.at(lost).call->result_code);
}

// Calls of a 2020 database, which has call_log but no message_call_log, between the messages of
// their chats; `s` was made without message_call_log.
void fill_outside_calls(Chats& s) {
  // The times put one call between the two messages, one after both, and the group call before the
  // group's message. The calls are added without a message id, so time is all that can place them.
  s.message(s.person, T0 + 1000, {{"text_data", "before"}});
  s.message(s.person, T0 + 3000, {{"text_data", "after"}});
  s.from(s.group, BEA, T0 + 1000, {{"text_data", "group"}});
  s.build.add_call(call_row(s, CALLS[0], T0 + 2000));
  s.build.add_call(call_row(s, CALLS[1], T0 + 5000));
  add_participants(s, s.build.add_call(call_row(s, CALLS[3], T0 + 500)), CALLS[3]);
  // A call with a JID that no chat has belongs nowhere.
  s.build.add_call({{"jid_row_id", s.jid("19990000000@s.whatsapp.net")}, {"timestamp", T0}});
}

TEST(AndroidCalls, PlaceCallsKeptOnlyInTheCallLogInTheirChatsByTime) {
  Chats s(AndroidSchema().without("message_call_log"));
  fill_outside_calls(s);
  WhatsAppData data = s.open();
  const Read read(data);
  const std::vector<Message>& one = read.chats.at(PERSON);
  // Two messages and two calls. The call with the number that has no chat must not turn up here or
  // open a chat of its own.
  ASSERT_EQ(one.size(), 4u);
  EXPECT_EQ(one[0].text, "before");
  expect_call(one[1], CALLS[0]);
  // Such a call has no message row, so its pk is the negated id of its call_log row, which cannot
  // clash with a message's positive pk. The ids follow the order of adding, so the group call is
  // -3 although it is the earliest.
  EXPECT_EQ(one[1].pk, -1);
  // No sender is stored for a message here, so the name follows from the call: an incoming one
  // comes from the chat's person, an outgoing one from "You".
  EXPECT_EQ(one[1].sender, "Sam");
  EXPECT_EQ(one[1].unix_time, (T0 + 2000) / 1000.0);
  EXPECT_EQ(one[2].text, "after");
  expect_call(one[3], CALLS[1]);
  EXPECT_EQ(one[3].pk, -2);
  EXPECT_EQ(one[3].sender, "You");
  const std::vector<Message>& group = read.chats.at(GROUP);
  ASSERT_EQ(group.size(), 2u);
  expect_call(group[0], CALLS[3]);
  EXPECT_EQ(group[0].pk, -3);
  EXPECT_EQ(group[1].text, "group");
}

// A chat longer than what a reader holds back before it knows the order: the calls kept only in
// call_log fall by time among the held messages and after them alike, and where the chat comes
// again in full order because a row late in it goes back in time.
TEST(AndroidCalls, PlaceCallsKeptOnlyInTheCallLogByTimeInALongChat) {
  // Twenty rows more than the reader holds back, so that some of them arrive after it has begun to
  // hand messages over.
  const std::size_t rows = HELD_MESSAGES + 20;
  for (const std::optional<std::size_t> back : {std::optional<std::size_t>(), {rows - 5}}) {
    SCOPED_TRACE(back ? "a late row back" : "in order");
    Chats s(AndroidSchema().without("message_call_log"));
    // (time, pk) of every message and call, calls with negative pks as the reader gives them.
    std::vector<std::pair<std::int64_t, std::int64_t>> stored;
    for (std::size_t i = 0; i < rows; ++i) {
      // Rows lie 10 ms apart. In the second round the fifth row from the end takes the time of 100
      // rows earlier. The subtraction is unsigned, so HELD_MESSAGES must be at least 85 to keep it
      // from wrapping round.
      const std::int64_t at = T0 + 10 * static_cast<std::int64_t>(back == i ? i - 100 : i);
      stored.emplace_back(at, s.message(s.person, at, {{"text_data", "m"}}));
    }
    // Among the held messages, just after them, and past the last message.
    for (const std::size_t after : {std::size_t{5}, HELD_MESSAGES + 2, rows + 1}) {
      // The extra 5 ms puts a call between two rows: for 5 it is T0 + 55, after the row at T0 + 50
      // and before the one at T0 + 60.
      const std::int64_t at = T0 + 10 * static_cast<std::int64_t>(after) + 5;
      stored.emplace_back(at, -s.build.add_call(call_row(s, CALLS[0], at)));
    }
    // No two share a time, so that time order is the whole order.
    std::sort(stored.begin(), stored.end());
    // The whole sequence of pks is compared, so a call that is lost, doubled or misplaced fails
    // the test wherever it happens.
    std::vector<std::int64_t> expected;
    for (const auto& [at, pk] : stored) expected.push_back(pk);
    WhatsAppData data = s.open();
    const Read read(data);
    std::vector<std::int64_t> pks;
    for (const Message& m : read.chats.at(PERSON)) pks.push_back(m.pk);
    EXPECT_EQ(pks, expected);
  }
}

void fill_reactions(Chats& s, std::int64_t& liked, std::int64_t& answered) {
  liked = s.from(s.group, BEA, T0, {{"text_data", "plan"}});
  // The rows are added out of time order on purpose, so that the order of adding cannot pass for
  // the order of time. Bea has two, of which only the one at T0 + 4000 may remain.
  s.build.add_reaction(liked, "\xF0\x9F\x91\x8D", T0 + 5000, {{"sender_jid_row_id", s.jid(LID)}});
  s.build.add_reaction(liked, "\xE2\x9D\xA4", T0 + 3000, {{"from_me", 1}});
  s.build.add_reaction(liked, "\xF0\x9F\x98\xAE", T0 + 1000, {{"sender_jid_row_id", s.jid(BEA)}});
  s.build.add_reaction(liked, "\xF0\x9F\x98\x82", T0 + 4000, {{"sender_jid_row_id", s.jid(BEA)}});
  // Taken back: an empty reaction after the first one.
  const Row other = {{"sender_jid_row_id", s.jid("15550003333@s.whatsapp.net")}};
  s.build.add_reaction(liked, "\xF0\x9F\x98\xA2", T0 + 2000, other);
  s.build.add_reaction(liked, "", T0 + 6000, other);
  answered = s.message(s.person, T0, {{"from_me", 1}, {"text_data", "hi"}});
  // The sender id -1 points to no JID. In a one-to-one chat a reaction that is not the owner's can
  // only be the other person's, so it must be given to Sam.
  s.build.add_reaction(answered, "\xF0\x9F\x99\x8F", T0 + 1000, {{"sender_jid_row_id", -1}});
  // An empty reaction with no earlier one to take back must leave nothing behind either.
  s.build.add_reaction(answered, "", T0 + 2000, {{"from_me", 1}});
}

TEST(AndroidReactions, HangUnderTheMessageInTimeOrderOneLatestPerPersonRemovedOnesDropped) {
  Chats s;
  std::int64_t liked = 0, answered = 0;
  fill_reactions(s, liked, answered);
  WhatsAppData data = s.open();
  const Read read(data);
  const std::vector<Reaction>& r = read.at(liked).reactions;
  // Six rows from four people come down to three: Bea's earlier one is replaced and the fourth
  // person's is withdrawn. What is left runs from T0 + 3000 to T0 + 5000.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].who, "You");
  EXPECT_EQ(r[0].emoji, "\xE2\x9D\xA4");
  EXPECT_EQ(r[0].unix_time, (T0 + 3000) / 1000.0);
  EXPECT_EQ(r[1].who, BEA_NAME);
  EXPECT_EQ(r[1].emoji, "\xF0\x9F\x98\x82");  // the later of Bea's two
  EXPECT_EQ(r[2].who, "Lina");                // by her LID through the map
  // The name is found through the map, but the JID stays the stored one and is not exchanged for
  // the phone number's.
  EXPECT_EQ(r[2].who_jid, LID);
  const std::vector<Reaction>& partner = read.at(answered).reactions;
  ASSERT_EQ(partner.size(), 1u);
  EXPECT_EQ(partner[0].who, "Sam");
  EXPECT_EQ(partner[0].who_jid, PERSON);
  // The reactions are no messages of their own.
  EXPECT_EQ(read.chats.at(GROUP).size(), 1u);
  EXPECT_EQ(read.chats.at(PERSON).size(), 1u);
}

// Row ids from fill_quotes. twin, original and renamed are messages that get quoted; the others
// are replies, named after what should become of their link.
struct Quotes {
  std::int64_t mine_twin, found, edited, gone, captioned, elsewhere, original, twin, renamed;
};

// Replies whose original is found by its key (the same key on both sides: the quoted side's
// wins), found by the key it had before an edit, not found, and kept in another chat.
Quotes fill_quotes(Chats& s) {
  Quotes q{};
  // Bea's message and the owner's share the key K1, so the key alone does not tell them apart;
  // from_me has to settle it.
  q.twin = s.from(s.group, BEA, T0, {{"key_id", "K1"}, {"text_data", "theirs"}});
  q.original = s.message(s.group, T0 + 1000, {{"key_id", "K1"}, {"from_me", 1}});
  q.renamed = s.from(s.group, BEA, T0 + 2000, {{"key_id", "K2-new"}});
  // The message now has the key K2-new, and only this row still knows K2. Both timestamps are
  // equal, so the test does not depend on which of them the reader takes as the time of the edit.
  s.build.add_row("message_edit_info", {{"message_row_id", q.renamed},
                                        {"original_key_id", "K2"},
                                        {"edited_timestamp", T0 + 2500},
                                        {"sender_timestamp", T0 + 2500}});
  // Adds the reply and then its snapshot of the quoted message. The snapshot is tied to the reply
  // by message_row_id, while the callers fill in the key and the side that lead to the original.
  auto reply = [&s](std::int64_t at, Row quoted) {
    const std::int64_t id = s.from(s.group, BEA, at, {{"text_data", "reply"}});
    quoted.insert(quoted.end(), {{"message_row_id", id}, {"chat_row_id", s.group}});
    s.build.add_row("message_quoted", quoted);
    return id;
  };
  q.found = reply(T0 + 3000, {{"parent_message_chat_row_id", s.group},
                              {"from_me", 1},
                              {"key_id", "K1"},
                              {"text_data", "mine"}});
  q.mine_twin = reply(T0 + 3100, {{"parent_message_chat_row_id", s.group},
                                  {"from_me", 0},
                                  {"sender_jid_row_id", s.jid(BEA)},
                                  {"key_id", "K1"},
                                  {"text_data", "theirs"}});
  // Here the parent chat is 0 and the key is the one from before the edit. The link must still be
  // found, within the reply's own chat and through message_edit_info.
  q.edited = reply(T0 + 4000, {{"parent_message_chat_row_id", 0},
                               {"from_me", 0},
                               {"sender_jid_row_id", s.jid(BEA)},
                               {"key_id", "K2"}});
  // No message has the key K9, so everything must come from the snapshot: type 1 makes it an
  // image, and the sender is named through the LID.
  q.gone = reply(T0 + 5000, {{"parent_message_chat_row_id", s.group},
                             {"from_me", 0},
                             {"sender_jid_row_id", s.jid(LID)},
                             {"key_id", "K9"},
                             {"message_type", 1},
                             {"text_data", "a photo"}});
  q.captioned = reply(T0 + 5500, {{"parent_message_chat_row_id", s.group},
                                  {"from_me", 1},
                                  {"key_id", "K8"},
                                  {"message_type", 3}});
  // The snapshot has no text of its own, so the caption stored in this table has to stand in for
  // it.
  s.build.add_row("message_quoted_media",
                  {{"message_row_id", q.captioned}, {"media_caption", "the climb"}});
  // K1 exists in the group, but the quoted message belongs to the other chat, so a link would lead
  // to the wrong message. With no sender stored, the name must be "Unknown".
  q.elsewhere = reply(T0 + 6000, {{"parent_message_chat_row_id", s.person},
                                  {"from_me", 0},
                                  {"key_id", "K1"},
                                  {"text_data", "hm"}});
  return q;
}

TEST(AndroidQuotes, LinkToTheOriginalInTheChatOrKeepTheStoredSnapshot) {
  Chats s;
  const Quotes q = fill_quotes(s);
  WhatsAppData data = s.open();
  const Read read(data);
  const std::tuple<std::int64_t, std::optional<std::int64_t>, const char*, const char*, MessageKind>
      cases[] = {
          {q.found, q.original, "You", "mine", MessageKind::text},
          {q.mine_twin, q.twin, BEA_NAME, "theirs", MessageKind::text},
          {q.edited, q.renamed, BEA_NAME, "", MessageKind::text},
          {q.gone, std::nullopt, "Lina", "a photo", MessageKind::image},
          {q.captioned, std::nullopt, "You", "the climb", MessageKind::video},
          {q.elsewhere, std::nullopt, "Unknown", "hm", MessageKind::text},
      };
  for (const auto& [reply, target, sender, text, kind] : cases) {
    SCOPED_TRACE(reply);
    const Message& m = read.at(reply);
    ASSERT_TRUE(m.quote);
    // The target's time is checked with its pk: both are there or neither is. The text is the
    // snapshot's, as the first case shows, whose original was stored without text and is still
    // quoted as "mine".
    EXPECT_EQ(m.quote->target_pk, target);
    if (target)
      EXPECT_EQ(m.quote->target_unix, read.at(*target).unix_time);
    else
      EXPECT_FALSE(m.quote->target_unix);
    EXPECT_EQ(m.quote->sender, sender);
    EXPECT_EQ(m.quote->text, text);
    EXPECT_EQ(m.quote->kind, kind);
  }
  EXPECT_FALSE(read.at(q.original).quote);
  EXPECT_TRUE(read.at(q.renamed).edited);
  EXPECT_EQ(read.at(q.renamed).edited_unix, (T0 + 2500) / 1000.0);
}

void fill_marks(Chats& s, std::map<std::string, std::int64_t>& ids) {
  ids["plain"] = s.message(s.person, T0, {{"text_data", "plain"}});
  // Nothing in the row itself says that it was deleted; only the message_revoked row does. The
  // type 15 message below is the reverse: its type is enough without such a row.
  ids["revoked"] = s.message(s.person, T0 + 1, {{"text_data", ""}});
  s.build.add_row("message_revoked", {{"message_row_id", ids["revoked"]}, {"revoked_key_id", "X"}});
  ids["type 15"] = s.message(s.person, T0 + 2, {{"message_type", 15}});
  // This message has both a poll row and a revoked row. The deletion must win, or a withdrawn poll
  // would be shown as a live one.
  ids["revoked poll"] = s.message(s.person, T0 + 2, {{"message_type", 46}});
  s.build.add_row("message_poll", {{"message_row_id", ids["revoked poll"]}});
  s.build.add_row("message_revoked",
                  {{"message_row_id", ids["revoked poll"]}, {"revoked_key_id", "Y"}});
  ids["view once"] = s.message(s.person, T0 + 3, {{"message_type", 1}});
  // The state is 0 and the message must still count as view-once, so it is the presence of the row
  // that matters and not a value other than zero.
  s.build.add_row("message_view_once_media", {{"message_row_id", ids["view once"]}, {"state", 0}});
  ids["voice"] = s.message(s.person, T0 + 4, {{"message_type", 2}});
  s.build.add_media(ids["voice"], {{"file_path", "Media/WhatsApp Voice Notes/PTT-1.opus"},
                                   {"file_size", 48213},
                                   {"media_duration", 17},
                                   {"mime_type", "audio/ogg; codecs=opus"}});
  ids["photo"] = s.message(s.person, T0 + 5, {{"message_type", 1}});
  // Zeros stand for details that were not recorded. The reader must leave size and duration empty
  // and not report a file of 0 bytes.
  s.build.add_media(ids["photo"], {{"file_size", 0}, {"media_duration", 0}});
}

TEST(AndroidMessages, MarkDeletionsViewOnceAndMediaDetails) {
  Chats s;
  std::map<std::string, std::int64_t> ids;
  fill_marks(s, ids);
  WhatsAppData data = s.open();
  const Read read(data);
  // The plain message is the counterpart to the others: with no extra rows, none of the marks may
  // be set.
  EXPECT_EQ(read.at(ids["plain"]).kind, MessageKind::text);
  EXPECT_FALSE(read.at(ids["plain"]).view_once);
  EXPECT_FALSE(read.at(ids["plain"]).edited);
  EXPECT_EQ(read.at(ids["revoked"]).kind, MessageKind::deleted);
  EXPECT_EQ(read.at(ids["type 15"]).kind, MessageKind::deleted);
  EXPECT_EQ(read.at(ids["revoked poll"]).kind, MessageKind::deleted);
  EXPECT_TRUE(read.at(ids["view once"]).view_once);
  EXPECT_EQ(read.at(ids["view once"]).kind, MessageKind::image);
  const Message& voice = read.at(ids["voice"]);
  EXPECT_EQ(voice.media_size, 48213);
  EXPECT_EQ(voice.media_duration, 17.0);
  EXPECT_EQ(voice.media_mime, "audio/ogg; codecs=opus");
  // Nothing stored as nought is claimed.
  EXPECT_FALSE(read.at(ids["photo"]).media_size);
  EXPECT_FALSE(read.at(ids["photo"]).media_duration);
  EXPECT_EQ(read.at(ids["photo"]).media_mime, "");
}

// Builds a poll of three options with the votes of three people. The stored totals 2, 1 and 0 fit
// the choices below: Friday from the owner and Lina, Saturday from the owner alone, Sunday from
// nobody.
std::int64_t fill_poll(Chats& s, std::int64_t selectable) {
  const std::int64_t poll =
      s.from(s.group, BEA, T0, {{"message_type", 46}, {"text_data", "When?"}});
  s.build.add_row("message_poll",
                  {{"message_row_id", poll}, {"selectable_options_count", selectable}});
  std::vector<std::int64_t> options;
  for (auto [name, total] : {std::pair{"Friday", 2}, {"Saturday", 1}, {"Sunday", 0}})
    options.push_back(
        s.build.add_row("message_poll_option",
                        {{"message_row_id", poll}, {"option_name", name}, {"vote_total", total}}));
  // A vote takes three tables: an add-on under the poll that says who voted, a vote row for it,
  // and one row for each chosen option. An empty choice still leaves the first two, as a withdrawn
  // vote does.
  auto vote = [&](Row who, std::vector<std::size_t> chosen) {
    const std::int64_t add_on = s.build.add_add_on(poll, who);
    s.build.add_row("message_add_on_poll_vote", {{"message_add_on_row_id", add_on}});
    for (std::size_t i : chosen)
      s.build.add_row("message_add_on_poll_vote_selected_option",
                      {{"message_add_on_row_id", add_on}, {"message_poll_option_id", options[i]}});
  };
  vote({{"from_me", 1}}, {0, 1});
  vote({{"sender_jid_row_id", s.jid(LID)}}, {0});
  vote({{"sender_jid_row_id", s.jid(BEA)}}, {});  // withdrawn
  s.from(s.group, BEA, T0 + 1000, {{"text_data", "after"}});
  return poll;
}

TEST(AndroidPolls, ReadOptionsWithTheirCountsAndVotersAndHideTheVotes) {
  for (std::int64_t selectable : {0, 1}) {
    SCOPED_TRACE(selectable);
    Chats s;
    const std::int64_t id = fill_poll(s, selectable);
    WhatsAppData data = s.open();
    const Read read(data);
    const Message& m = read.at(id);
    EXPECT_EQ(m.kind, MessageKind::poll);
    EXPECT_EQ(m.text, "When?");
    ASSERT_TRUE(m.poll);
    // A selectable count of 0 means no limit, so several answers are allowed; 1 means a single
    // choice.
    EXPECT_EQ(m.poll->multiple, selectable == 0);
    ASSERT_EQ(m.poll->options.size(), 3u);
    EXPECT_EQ(m.poll->options[0].name, "Friday");
    EXPECT_EQ(m.poll->options[0].votes, 2);
    // The names follow the order in which the votes were added. Bea appears nowhere, because her
    // vote has no option left.
    EXPECT_EQ(m.poll->options[0].voters, (std::vector<std::string>{"You", "Lina"}));
    EXPECT_EQ(m.poll->options[1].votes, 1);
    EXPECT_EQ(m.poll->options[1].voters, (std::vector<std::string>{"You"}));
    EXPECT_EQ(m.poll->options[2].votes, 0);
    EXPECT_TRUE(m.poll->options[2].voters.empty());
    EXPECT_TRUE(m.reactions.empty());  // votes are no reactions
    // The poll and the message after it. The three votes must not be counted as messages.
    EXPECT_EQ(read.chats.at(GROUP).size(), 2u);
  }
}

std::int64_t fill_mentions(Chats& s) {
  // The text holds digits only. The first two numbers are Lina's phone number and her LID, so both
  // must lead to the same name by different ways.
  const std::int64_t id = s.from(
      s.group, BEA, T0, {{"text_data", "@4477001122 and @98765432100123, ask @15550009999"}});
  // The address book supplies Lina's name, so hers are stored empty. Ada is in no address book and
  // is known only by the name kept with the mention. The last person does not occur in the text
  // and must be left out.
  for (auto [jid, stored] : {std::pair{LINA, ""},
                             {LID, ""},
                             {"15550009999@s.whatsapp.net", "Ada"},
                             {"15550008888@s.whatsapp.net", "Not in the text"}})
    s.build.add_row("message_mentions",
                    {{"message_row_id", id}, {"jid_row_id", s.jid(jid)}, {"display_name", stored}});
  return id;
}

TEST(AndroidMentions, PairTheNumbersInTheTextWithTheirNames) {
  Chats s;
  const std::int64_t id = fill_mentions(s);
  WhatsAppData data = s.open();
  const Read read(data);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(read.at(id).mentions,
            (Pairs{{"@4477001122", "Lina"}, {"@98765432100123", "Lina"}, {"@15550009999", "Ada"}}));
}

TEST(AndroidMessages, DanglingLinksDropTheExtraAndKeepTheMessage) {
  Chats s;
  // Far above any row id these few rows can reach, so each link to it leads nowhere.
  constexpr std::int64_t NOWHERE = 999;
  const std::int64_t notice = s.message(s.group, T0, {{"message_type", 7}});
  s.build.add_row("message_system", {{"message_row_id", notice}, {"action_type", 12}});
  s.build.add_row("message_system_chat_participant",
                  {{"message_row_id", notice}, {"user_jid_row_id", NOWHERE}});
  // This detail row makes the notice a change of number although its action code is 12, even with
  // the numbers themselves unresolvable: the kind rests on the row being there.
  s.build.add_row("message_system_number_change",
                  {{"message_row_id", notice}, {"old_jid_row_id", NOWHERE}});
  const std::int64_t reply = s.message(s.group, T0 + 1, {{"text_data", "@123 hi"}});
  // The chat, the sender and the key all fail to match, and the type is not a known one. The quote
  // must stay, with "Unknown" as its sender, the kind other and no target.
  s.build.add_row("message_quoted", {{"message_row_id", reply},
                                     {"chat_row_id", NOWHERE},
                                     {"parent_message_chat_row_id", NOWHERE},
                                     {"from_me", 0},
                                     {"sender_jid_row_id", NOWHERE},
                                     {"key_id", "K"},
                                     {"message_type", 12345}});
  s.build.add_row("message_mentions", {{"message_row_id", reply}, {"jid_row_id", NOWHERE}});
  // A reaction from an unknown person is kept under "Unknown", since the emoji still says
  // something. A mention without a JID has no number to pair and is dropped.
  s.build.add_reaction(reply, "\xF0\x9F\x91\x8D", T0 + 2, {{"sender_jid_row_id", NOWHERE}});
  const std::int64_t poll = s.message(s.group, T0 + 3, {{"message_type", 46}});
  s.build.add_row("message_poll", {{"message_row_id", poll}});
  const std::int64_t vote = s.build.add_add_on(poll, {{"from_me", 1}});
  s.build.add_row("message_add_on_poll_vote_selected_option",
                  {{"message_add_on_row_id", vote}, {"message_poll_option_id", NOWHERE}});
  // The message reacted to does not exist, so this row must vanish without adding a message or
  // disturbing the read.
  s.build.add_reaction(NOWHERE, "\xF0\x9F\x98\x82", T0 + 4);
  WhatsAppData data = s.open();
  const Read read(data);
  // The notice, the reply and the poll: no broken link may cost a message or add one.
  ASSERT_EQ(read.chats.at(GROUP).size(), 3u);
  const Message& n = read.at(notice);
  ASSERT_TRUE(n.notice);
  EXPECT_EQ(n.notice->kind, NoticeKind::number_changed);
  EXPECT_EQ(n.notice->member, "");
  EXPECT_EQ(n.notice->old_value, "");
  const Message& r = read.at(reply);
  ASSERT_TRUE(r.quote);
  EXPECT_FALSE(r.quote->target_pk);
  EXPECT_EQ(r.quote->sender, "Unknown");
  EXPECT_EQ(r.quote->kind, MessageKind::other);
  EXPECT_TRUE(r.mentions.empty());
  ASSERT_EQ(r.reactions.size(), 1u);
  EXPECT_EQ(r.reactions[0].who, "Unknown");
  ASSERT_TRUE(read.at(poll).poll);
  EXPECT_TRUE(read.at(poll).poll->options.empty());
}

// Every fixture above, for the count check.
const std::pair<const char*, std::function<void(Chats&)>> FIXTURES[] = {
    {"calls",
     [](Chats& s) {
       // All calls share the time T0 and sit in the group, so the count must hold even where time
       // does not separate them.
       for (const CallCase& c : CALLS)
         s.build.add_call(call_row(s, c, T0), s.message(s.group, T0, {{"message_type", 90}}));
     }},
    {"reactions",
     [](Chats& s) {
       std::int64_t a = 0, b = 0;
       fill_reactions(s, a, b);
     }},
    {"quotes", [](Chats& s) { fill_quotes(s); }},
    {"marks",
     [](Chats& s) {
       std::map<std::string, std::int64_t> ids;
       fill_marks(s, ids);
     }},
    {"poll", [](Chats& s) { fill_poll(s, 0); }},
    {"mentions", [](Chats& s) { fill_mentions(s); }},
    {"contact cards",
     [](Chats& s) {
       // One row with two cards is handed over as two messages. A count of the database rows alone
       // would be one short.
       const std::int64_t cards = s.from(s.group, BEA, T0, {{"message_type", 4}});
       s.build.add_vcard(cards, "FN:One\n");
       s.build.add_vcard(cards, "FN:Two\n");
       s.build.add_reaction(cards, "\xF0\x9F\x91\x8D", T0 + 1, {{"from_me", 1}});
     }},
};

TEST(AndroidCounts, CountWhatTheReaderHandsOverOnEveryFixture) {
  for (const auto& [name, fill] : FIXTURES) {
    // Each fixture runs with and without message_call_log, because calls are counted differently
    // when they are not tied to messages. The second round adds the calls outside the messages on
    // top of the fixture's own rows.
    for (bool tied : {true, false}) {
      SCOPED_TRACE(std::string(name) + (tied ? "" : " without message_call_log"));
      Chats s(tied ? AndroidSchema() : AndroidSchema().without("message_call_log"));
      fill(s);
      if (!tied) fill_outside_calls(s);
      WhatsAppData data = s.open();
      const Read read(data);  // compares count_messages with each chat's messages
      EXPECT_FALSE(read.chats.empty());
      std::size_t reactions = 0;
      for (const auto& [pk, m] : read.by_pk) reactions += m.reactions.size();
      if (std::string(name) == "contact cards") {
        // Two cards in both rounds; without message_call_log, fill_outside_calls adds a text and a
        // call to the group, which makes four.
        EXPECT_EQ(read.chats.at(GROUP).size(), tied ? 2u : 4u);
        EXPECT_EQ(reactions, 1u);  // on the first copy only
      }
    }
  }
}

}  // namespace
}  // namespace talvex
