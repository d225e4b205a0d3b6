// What happened in an iPhone chat besides its texts: notices, calls, reactions, replies,
// deletions and view-once media, on small stores built for each case.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reading/ios_blobs.h"
#include "reading/ios_reader.h"
#include "support/ios_extras_builder.h"
#include "support/ios_schema_builder.h"
#include "support/plist_builder.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::CallRow;
using testing::pb_bytes;
using testing::pb_reaction;
using testing::pb_varint;
using testing::SqlBlob;

// The reader shows these numbers as names: OWNER as "You", PARTNER as "Pat" from the chat's
// ZPARTNERNAME, and MEMBER as "+15550000003" when no member row names it. The reaction cases write
// the same numbers as bare digits.
const std::string OWNER = "15550000001@s.whatsapp.net";
const std::string PARTNER = "15550000002@s.whatsapp.net";
const std::string MEMBER = "15550000003@s.whatsapp.net";
const std::string GROUP = "120363000000000001@g.us";

// A store with one one-to-one chat and one group, whose incoming row tells the owner's JID.
struct ExtrasStore {
  testing::IosTestStore store;
  // Row keys of the two chats, set by the constructor. Tests use them as ZCHATSESSION and to
  // choose which chat to read.
  std::int64_t chat = 0, group = 0;

  // The order of the rows matters: "hello" is the first message added, so its key is 1, and
  // several tests compare against that literal 1.
  ExtrasStore() {
    chat = store.build.add_chat({{"ZCONTACTJID", PARTNER}, {"ZPARTNERNAME", "Pat"}});
    // The spaces around the name are deliberate: the group-created notice is expected to carry
    // "Hiking club" without them.
    group = store.build.add_chat(
        {{"ZCONTACTJID", GROUP}, {"ZPARTNERNAME", " Hiking club "}, {"ZSESSIONTYPE", 1}});
    // Dated 100 and with stanza id S-HELLO, this row serves as the original that the quote cases
    // link to and as the fixed point in time that the call tests sort around.
    store.build.add_message({{"ZCHATSESSION", chat},
                             {"ZMESSAGEDATE", 100},
                             {"ZTEXT", "hello"},
                             {"ZFROMJID", PARTNER},
                             {"ZTOJID", OWNER},
                             {"ZSTANZAID", "S-HELLO"}});
  }
  // Returns the new row's key. Rows are to be added before the first read(), which opens the store
  // once and keeps the result.
  std::int64_t add(const testing::Row& row) { return store.build.add_message(row); }

  // Every message of `pk`'s chat, with count_messages checked against them.
  std::vector<Message> read(std::int64_t pk) {
    // Only the first call opens the store and lists its chats. Later calls, such as those for both
    // chats in placed_calls, go through the same reader, so anything the reader must find on disk
    // has to be written before.
    if (!data) {
      data.emplace(store.open());
      reader = open_reader(*data);
      chats = reader->chats();
    }
    for (const Chat& c : chats) {
      if (c.pk != pk) continue;
      std::vector<Message> messages = load_messages(*reader, c);
      // Each test that reads through here also checks that the count agrees with the loaded list,
      // so a row hidden from one but not from the other fails. EXPECT is used because ASSERT
      // cannot return from a function that has a result.
      EXPECT_EQ(reader->count_messages(c), static_cast<std::int64_t>(messages.size()));
      return messages;
    }
    ADD_FAILURE() << "no chat " << pk;
    return {};
  }
  // The reference points into `kept`, so it holds until the next call of only() or the end of this
  // object. Copy the message if a test needs two at once.
  const Message& only(std::int64_t chat_pk, std::int64_t message_pk) {
    kept = read(chat_pk);
    for (const Message& m : kept)
      if (m.pk == message_pk) return m;
    ADD_FAILURE() << "no message " << message_pk;
    // Static, so that the returned reference stays valid after the call. The failure is already
    // recorded, and the caller goes on to compare an empty message.
    static const Message NONE;
    return NONE;
  }

  // Members are destroyed in reverse order, so the reader goes before the data it was opened on,
  // and both go before the store with its files. Keep this order when adding fields.
  std::optional<WhatsAppData> data;
  std::unique_ptr<ChatReader> reader;
  std::vector<Chat> chats;
  std::vector<Message> kept;
};

// The same event code means different things by row type and chat: 12 on a type 6 row is
// group_created in a group, only group_event in a one-to-one chat, and nothing at all on a row of
// type 0.
TEST(IosNotices, NameOnlyTheKnownCodesOfNoticeRows) {
  struct Case {
    const char* what;
    bool in_group;
    std::int64_t type;
    std::int64_t event;
    // When this is absent the loop also expects `event` to be absent, so the stored code must not
    // leak out of a row that is no notice.
    std::optional<NoticeKind> kind;  // absent: no notice at all
    std::string new_value;
  } cases[] = {
      {"group created", true, 6, 12, NoticeKind::group_created, "Hiking club"},
      {"member added", true, 6, 2, NoticeKind::member_added, ""},
      {"another group code", true, 6, 7, NoticeKind::group_event, ""},
      {"group created in a one-to-one chat", false, 6, 12, NoticeKind::group_event, ""},
      {"member added in a one-to-one chat", false, 6, 2, NoticeKind::group_event, ""},
      {"an event code on an ordinary row", true, 0, 12, std::nullopt, ""},
      {"an event code on a picture", false, 1, 2, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // A fresh store for each case, so that no row of an earlier case can change how this one is
    // read.
    ExtrasStore s;
    const std::int64_t chat = c.in_group ? s.group : s.chat;
    const std::int64_t pk = s.add({{"ZCHATSESSION", chat},
                                   {"ZMESSAGEDATE", 500},
                                   {"ZMESSAGETYPE", c.type},
                                   {"ZGROUPEVENTTYPE", c.event},
                                   {"ZFROMJID", c.in_group ? GROUP : PARTNER}});
    const Message& m = s.only(chat, pk);
    // Checked for all cases, so that a row whose event code is ignored is still shown as a dated
    // message.
    EXPECT_TRUE(m.unix_time) << c.what;
    if (!c.kind) {
      EXPECT_FALSE(m.notice) << c.what;
      EXPECT_FALSE(m.event) << c.what;
      continue;
    }
    // ASSERT, because the lines below dereference the notice.
    ASSERT_TRUE(m.notice) << c.what;
    EXPECT_EQ(m.kind, MessageKind::system) << c.what;
    EXPECT_EQ(m.notice->kind, *c.kind) << c.what;
    // The raw code is kept even where the kind is only the general one: event 7 gives group_event
    // with code 7.
    EXPECT_EQ(m.notice->code, c.event) << c.what;
    EXPECT_EQ(m.event, c.event) << c.what;
    EXPECT_EQ(m.notice->new_value, c.new_value) << c.what;
  }
}

// The first two rows share type 10 and event 2, yet only the first becomes the encryption notice
// and the second is a plain group_event. The third has the same event 2 but type 6, which makes it
// member_added.
TEST(IosNotices, TheFirstIntroRowIsTheEncryptionNoticeAndTheActorComesFromTheMember) {
  ExtrasStore s;
  // The row that the third notice points to through ZGROUPMEMBER. Its ZCONTACTNAME "Mo" is what
  // the actor is expected to be, not the JID.
  const auto member = s.store.build.add_member(
      {{"ZCHATSESSION", s.group}, {"ZMEMBERJID", MEMBER}, {"ZCONTACTNAME", "Mo"}});
  const auto first = s.add({{"ZCHATSESSION", s.group},
                            {"ZMESSAGEDATE", 10},
                            {"ZMESSAGETYPE", 10},
                            {"ZGROUPEVENTTYPE", 2},
                            {"ZTEXT", "stored"}});
  const auto second = s.add({{"ZCHATSESSION", s.group},
                             {"ZMESSAGEDATE", 20},
                             {"ZMESSAGETYPE", 10},
                             {"ZGROUPEVENTTYPE", 2}});
  const auto added = s.add({{"ZCHATSESSION", s.group},
                            {"ZMESSAGEDATE", 30},
                            {"ZMESSAGETYPE", 6},
                            {"ZGROUPEVENTTYPE", 2},
                            {"ZGROUPMEMBER", member}});
  std::vector<Message> messages = s.read(s.group);
  // The size is asserted first because the checks below index the list, and it proves that no
  // notice was dropped.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].pk, first);
  EXPECT_EQ(messages[0].notice->kind, NoticeKind::encryption);
  EXPECT_EQ(messages[0].text, "stored");
  EXPECT_EQ(messages[1].pk, second);
  EXPECT_EQ(messages[1].notice->kind, NoticeKind::group_event);
  EXPECT_EQ(messages[2].pk, added);
  EXPECT_EQ(messages[2].notice->kind, NoticeKind::member_added);
  EXPECT_EQ(messages[2].notice->actor, "Mo");
  EXPECT_EQ(messages[0].notice->actor, "") << "no member row: no actor";
}

// Type 38 covers both photos and videos: Media/x.MP4, in capitals, is expected as a video,
// Media/x.jpg as an image, and a row without a path as an image too. Type 53 is the view-once form
// of audio, while type 3 is the ordinary one.
TEST(IosKinds, DeletedViewOnceStickersAndMediaFacts) {
  struct Case {
    const char* what;
    std::int64_t type;
    std::string path;
    // Zero here, as in `seconds`, is written to the store as 0 but expected back as no value: 2048
    // comes back as 2048, 0 as nullopt.
    std::int64_t size;
    std::int64_t seconds;
    MessageKind kind;
    bool view_once;
  } cases[] = {
      {"deleted for everyone", 14, "", 0, 0, MessageKind::deleted, false},
      {"a view-once photo", 38, "Media/x.jpg", 2048, 0, MessageKind::image, true},
      {"a view-once video", 38, "Media/x.MP4", 9000, 12, MessageKind::video, true},
      {"a view-once photo gone", 38, "", 0, 0, MessageKind::image, true},
      {"a view-once voice note", 53, "Media/v.opus", 300, 4, MessageKind::audio, true},
      {"a sticker", 15, "Media/s.webp", 1500, 0, MessageKind::sticker, false},
      {"a GIF", 11, "Media/g.mp4", 50000, 3, MessageKind::gif, false},
      {"a document", 8, "Media/d.pdf", 123456, 0, MessageKind::document, false},
      {"a voice note", 3, "Media/a.opus", 777, 9, MessageKind::audio, false},
  };
  for (const Case& c : cases) {
    ExtrasStore s;
    testing::Row item = {{"ZFILESIZE", c.size}, {"ZMOVIEDURATION", c.seconds}};
    // For an empty path the column is left out of the row altogether instead of being stored as an
    // empty text.
    if (!c.path.empty()) item.push_back({"ZMEDIALOCALPATH", c.path});
    const auto media = s.store.build.add_media(item);
    const auto pk = s.add({{"ZCHATSESSION", s.chat},
                           {"ZMESSAGEDATE", 500},
                           {"ZMESSAGETYPE", c.type},
                           {"ZMEDIAITEM", media}});
    const Message& m = s.only(s.chat, pk);
    EXPECT_EQ(m.kind, c.kind) << c.what;
    EXPECT_EQ(m.view_once, c.view_once) << c.what;
    EXPECT_EQ(m.media_size, c.size ? std::optional<std::int64_t>(c.size) : std::nullopt) << c.what;
    EXPECT_EQ(m.media_duration, c.seconds ? std::optional<double>(c.seconds) : std::nullopt)
        << c.what;
  }
}

// Types 46 and 66 appear only when they have something to show. Of the four rows added here two
// are dropped, and read() checks that count_messages drops the same two.
TEST(IosKinds, RowsOfTheReactionTypesShowOnlyWithTextOrMedia) {
  ExtrasStore s;
  s.add({{"ZCHATSESSION", s.chat}, {"ZMESSAGEDATE", 200}, {"ZMESSAGETYPE", 46}});
  // An empty text counts as no text, so this row is hidden like the one before it.
  s.add({{"ZCHATSESSION", s.chat}, {"ZMESSAGEDATE", 210}, {"ZMESSAGETYPE", 66}, {"ZTEXT", ""}});
  const auto poll = s.add(
      {{"ZCHATSESSION", s.chat}, {"ZMESSAGEDATE", 220}, {"ZMESSAGETYPE", 66}, {"ZTEXT", "Lunch?"}});
  const auto media = s.store.build.add_media({{"ZMEDIALOCALPATH", "Media/p.jpg"}});
  // Has no text, so the file alone must be enough to keep the row.
  const auto with_media = s.add({{"ZCHATSESSION", s.chat},
                                 {"ZMESSAGEDATE", 230},
                                 {"ZMESSAGETYPE", 46},
                                 {"ZMEDIAITEM", media}});
  std::vector<Message> messages = s.read(s.chat);
  ASSERT_EQ(messages.size(), 3u);  // the first row, the poll and the one with a file
  EXPECT_EQ(messages[1].pk, poll);
  EXPECT_EQ(messages[1].kind, MessageKind::poll);
  EXPECT_EQ(messages[1].text, "Lunch?");
  EXPECT_EQ(messages[2].pk, with_media);
}

// The three stored reactions carry times ending in 2000, 1000 and 3000 and must come out as A, B,
// C. An empty reactor stands for the owner, and an empty emoji drops that reaction only. Damage at
// the end of a blob drops all of its reactions, including the readable "Y" before it.
TEST(IosReactions, HangInTimeOrderWithoutRemovedOrDamagedOnes) {
  struct Case {
    const char* what;
    std::string blob;
    std::vector<std::pair<std::string, std::string>> expected;  // emoji, who
  } cases[] = {
      {"the owner's, with no reactor stored",
       pb_varint(4, 2) + pb_reaction("", "\xF0\x9F\x91\x8D", 1700000000000),
       {{"\xF0\x9F\x91\x8D", "You"}}},
      {"several, stored out of order",
       pb_reaction("15550000003", "B", 1700000002000) +
           pb_reaction("15550000002", "A", 1700000001000) +
           pb_reaction("15550000001", "C", 1700000003000),
       {{"A", "Pat"}, {"B", "+15550000003"}, {"C", "You"}}},
      {"a removed one (empty emoji)",
       pb_reaction("15550000002", "", 1700000001000) + pb_reaction("", "X", 5),
       {{"X", "You"}}},
      {"a reactor that is no JID",
       pb_bytes(7, pb_bytes(1, "\x81\xAB") + pb_bytes(2, pb_bytes(2, "Z"))),
       {}},
      {"a damaged blob", pb_reaction("", "Y", 5) + "\x3A\x40", {}},
      {"receipts only", pb_bytes(2, pb_bytes(1, testing::packed_jid_bytes("15550000002"))), {}},
  };
  for (const Case& c : cases) {
    ExtrasStore s;
    // Reactions live in a row of their own, which the message refers to through ZMESSAGEINFO, so
    // this row must exist first to give its key.
    const auto info = s.store.build.add_row("ZWAMESSAGEINFO", {{"ZRECEIPTINFO", SqlBlob{c.blob}}});
    const auto pk = s.add(
        {{"ZCHATSESSION", s.chat}, {"ZMESSAGEDATE", 500}, {"ZTEXT", "x"}, {"ZMESSAGEINFO", info}});
    const Message& m = s.only(s.chat, pk);
    std::vector<std::pair<std::string, std::string>> got;
    for (const Reaction& r : m.reactions) got.emplace_back(r.emoji, r.who);
    EXPECT_EQ(got, c.expected) << c.what;
    // Whatever state the blob is in, the message itself must still be read.
    EXPECT_EQ(m.text, "x") << c.what;
  }
}

// The quote's sender and text come from the reply's metadata, not from the linked row: with
// damaged content the link to "hello" is still found, but sender and text stay empty even though
// the original has both.
TEST(IosQuotes, LinkTheOriginalOrKeepTheSnippet) {
  struct Case {
    const char* what;
    std::string metadata;
    bool stored_as_plist;
    std::optional<std::string> target;  // which row is found: "hello" or "mine"
    std::string sender;
    std::string text;
    // Kind of the quoted message, not of the reply. It is `other` when the metadata holds just a
    // sender or content of an unknown kind.
    MessageKind kind;
  } cases[] = {
      {"found in the same chat",
       pb_bytes(5, "S-HELLO") + pb_bytes(6, PARTNER) + pb_bytes(19, pb_bytes(1, "hello")), false,
       "hello", "Pat", "hello", MessageKind::text},
      {"a reply to myself",
       pb_bytes(5, "S-MINE") + pb_bytes(6, OWNER) + pb_bytes(19, pb_bytes(1, "mine")), false,
       "mine", "You", "mine", MessageKind::text},
      {"not found: the snippet",
       pb_bytes(5, "S-GONE") + pb_bytes(6, PARTNER) + pb_bytes(19, pb_bytes(3, pb_varint(1, 1))),
       false, std::nullopt, "Pat", "", MessageKind::image},
      {"a damaged content keeps the link", pb_bytes(5, "S-HELLO") + pb_bytes(19, "\x0A\x40"), false,
       "hello", "", "", MessageKind::text},
      {"the older property list", "", true, std::nullopt, "Pat", "old form", MessageKind::text},
      {"only the sender", pb_bytes(6, PARTNER), false, std::nullopt, "Pat", "", MessageKind::other},
      {"content of an unknown kind", pb_bytes(6, PARTNER) + pb_bytes(19, pb_bytes(99, "?")), false,
       std::nullopt, "Pat", "", MessageKind::other},
  };
  for (const Case& c : cases) {
    ExtrasStore s;
    // The owner's own message, so that a second row can be found and the quote's sender must read
    // "You". Its date 150 differs from the 100 of "hello", which lets the time check tell the two
    // apart.
    const auto mine = s.add({{"ZCHATSESSION", s.chat},
                             {"ZMESSAGEDATE", 150},
                             {"ZISFROMME", 1},
                             {"ZTEXT", "mine"},
                             {"ZSTANZAID", "S-MINE"}});
    // The same stanza id in another chat is never the original.
    s.add({{"ZCHATSESSION", s.group}, {"ZMESSAGEDATE", 160}, {"ZSTANZAID", "S-GONE"}});
    // The older form holds the same facts as a property list: the sender under senderJID and the
    // content under quotedMessageData. It has no stanza id, so no original can be linked.
    std::string metadata = c.metadata;
    if (c.stored_as_plist)
      metadata = testing::to_plist_bytes(testing::PlistValue::dict(
          {{"senderJID", testing::PlistValue::string(PARTNER)},
           {"quotedMessageData", testing::PlistValue::data(pb_bytes(1, "old form"))}}));
    // The metadata hangs on a media item even for a text reply. That item must not turn the reply
    // into a media message, hence the check below that its kind is still text.
    const auto item = s.store.build.add_media({{"ZMETADATA", SqlBlob{metadata}}});
    const auto reply = s.add({{"ZCHATSESSION", s.chat},
                              {"ZMESSAGEDATE", 300},
                              {"ZTEXT", "answer"},
                              {"ZMEDIAITEM", item}});
    const Message& m = s.only(s.chat, reply);
    EXPECT_EQ(m.kind, MessageKind::text) << c.what;
    ASSERT_TRUE(m.quote) << c.what;
    EXPECT_EQ(m.quote->sender, c.sender) << c.what;
    EXPECT_EQ(m.quote->text, c.text) << c.what;
    EXPECT_EQ(m.quote->kind, c.kind) << c.what;
    if (!c.target) {
      EXPECT_FALSE(m.quote->target_pk) << c.what;
      continue;
    }
    // 1 is the key of the "hello" row that the ExtrasStore constructor adds first.
    const std::int64_t target = *c.target == "mine" ? mine : 1;
    EXPECT_EQ(m.quote->target_pk, target) << c.what;
    EXPECT_EQ(m.quote->target_unix, *c.target == "mine" ? apple_unix(150) : apple_unix(100))
        << c.what;
  }
}

// Metadata can be there without a quote: other fields only, a message cut short, a broken property
// list or nothing at all. Each must leave a picture without a quote and still a picture.
TEST(IosQuotes, MetadataWithoutAQuoteOrDamagedGivesNone) {
  for (const std::string& metadata :
       {pb_bytes(4, "/v/t62.7118-24/x.enc") + pb_varint(46, 1), std::string("\x2A\x40"),
        std::string("bplist00garbage"), std::string()}) {
    ExtrasStore s;
    const auto item = s.store.build.add_media({{"ZMETADATA", SqlBlob{metadata}}});
    const auto pk = s.add({{"ZCHATSESSION", s.chat},
                           {"ZMESSAGEDATE", 300},
                           {"ZMESSAGETYPE", 1},
                           {"ZMEDIAITEM", item}});
    const Message& m = s.only(s.chat, pk);
    // PrintToString escapes the raw bytes, so a failure shows which of the inputs it was.
    EXPECT_FALSE(m.quote) << ::testing::PrintToString(metadata);
    EXPECT_EQ(m.kind, MessageKind::image);
  }
}

// Builds a call with one set of defaults: answered length 42.5, outcome 0, and no missed or video
// mark set here. Tests change the returned row for other shapes.
CallRow call_row(double date, bool incoming, const std::string& creator,
                 std::vector<std::string> participants, const std::string& group = "") {
  CallRow call;
  call.date = date;
  call.incoming = incoming;
  call.creator_jid = creator;
  call.participants = std::move(participants);
  call.group_jid = group;
  // A fraction, so that a duration cut to whole seconds would fail the comparison.
  call.duration = 42.5;
  call.outcome = 0;
  return call;
}

// No chat in ExtrasStore has this JID, so it can never be the party that places a call.
const std::string STRANGER = "19999999999@s.whatsapp.net";

// The calls of the chat and of the group, after writing `calls` as the phone's history.
std::vector<Message> placed_calls(ExtrasStore& s, const std::vector<CallRow>& calls,
                                  std::vector<std::int64_t>& keys, bool& in_group) {
  // Must come before the first read() of `s`, since that is when the store is opened. The keys are
  // handed back because messages made from calls are identified by them.
  keys = testing::write_call_history(s.store.dir / "CallHistory.sqlite", calls);
  std::vector<Message> out;
  // Both chats are searched, so a call placed in the wrong one, or in both, is seen by the caller.
  for (std::int64_t chat : {s.chat, s.group}) {
    for (Message& m : s.read(chat)) {
      if (m.kind != MessageKind::call) continue;
      // Holds the chat of the last call found, so it tells something only when exactly one call is
      // expected.
      in_group = chat == s.group;
      out.push_back(std::move(m));
    }
  }
  return out;
}

// The chat is found by the group's JID when there is one, otherwise by the other party. In the
// last case STRANGER is listed first but has no chat, so the call has to land in PARTNER's.
TEST(IosCalls, PlacesEachShapeInTheChatOfItsOtherPartyOrGroup) {
  const std::string OTHER = "15550000009@s.whatsapp.net";
  CallRow missed = call_row(250, true, PARTNER, {PARTNER});
  missed.missed = true;
  missed.duration = 0;
  CallRow video = call_row(260, true, PARTNER, {PARTNER});
  video.video = true;
  struct Expected {
    bool in_group, from_me;
    std::string sender;
    CallOutcome outcome;
    double duration;
    // True for a call with several other people as well, even when it names no group.
    bool group;
    // Filled only for group calls, in stored order and without the owner: MEMBER, OWNER, OTHER
    // becomes "+15550000003", "+15550000009".
    std::vector<std::string> participants;
  };
  struct Case {
    const char* what;
    CallRow call;
    Expected expected;
  } cases[] = {
      {"an outgoing voice call",
       call_row(200, false, OWNER, {PARTNER}),
       {false, true, "You", CallOutcome::unknown, 42.5, false, {}}},
      {"an incoming video call",
       video,
       {false, false, "Pat", CallOutcome::unknown, 42.5, false, {}}},
      {"a missed call", missed, {false, false, "Pat", CallOutcome::missed, 0, false, {}}},
      {"a group call",
       call_row(270, true, MEMBER, {MEMBER, OWNER, OTHER}, GROUP),
       {true,
        false,
        "+15550000003",
        CallOutcome::unknown,
        42.5,
        true,
        {"+15550000003", "+15550000009"}}},
      {"a call without a group among several people",
       call_row(280, false, OWNER, {STRANGER, PARTNER}),
       {false, true, "You", CallOutcome::unknown, 42.5, true, {"+19999999999", "Pat"}}},
  };
  for (const Case& c : cases) {
    ExtrasStore s;
    std::vector<std::int64_t> keys;
    bool in_group = false;
    std::vector<Message> calls = placed_calls(s, {c.call}, keys, in_group);
    // Exactly one: zero would mean the call was dropped, two that it was placed in both chats. The
    // access to calls[0] depends on it.
    ASSERT_EQ(calls.size(), 1u) << c.what;
    const Message& m = calls[0];
    const Expected& e = c.expected;
    EXPECT_EQ(in_group, e.in_group) << c.what;
    // A call's key is the negative of its row key in the history, so it cannot collide with a
    // message's positive key in the same chat.
    EXPECT_EQ(m.pk, -keys[0]) << c.what;
    EXPECT_EQ(m.unix_time, apple_unix(c.call.date)) << c.what;
    EXPECT_EQ(m.from_me, e.from_me) << c.what;
    EXPECT_EQ(m.sender, e.sender) << c.what;
    ASSERT_TRUE(m.call) << c.what;
    EXPECT_EQ(m.call->video, c.call.video) << c.what;
    EXPECT_EQ(m.call->outcome, e.outcome) << c.what;
    // Every case stores outcome 0, and the stored code is kept as it is. The missed call shows
    // that its outcome does not come from this code.
    EXPECT_EQ(m.call->result_code, 0) << c.what;
    EXPECT_EQ(m.call->duration, e.duration) << c.what;
    EXPECT_EQ(m.call->group, e.group) << c.what;
    EXPECT_EQ(m.call->participants, e.participants) << c.what;
  }
}

// Three ways to find no chat: a party without one, a group JID that is not stored, and an outgoing
// call with no participants. They are dropped from both chats, not attached to the nearest match.
TEST(IosCalls, DropsCallsThatFindNoChat) {
  for (const CallRow& call :
       {call_row(290, true, STRANGER, {STRANGER}), call_row(295, true, MEMBER, {MEMBER}, "1@g.us"),
        call_row(296, false, OWNER, {})}) {
    ExtrasStore s;
    std::vector<std::int64_t> keys;
    bool in_group = false;
    EXPECT_TRUE(placed_calls(s, {call}, keys, in_group).empty()) << call.group_jid;
  }
}

TEST(IosCalls, GoToTheListedChatOfTheirPartyNotToARemovedOne) {
  // Built by hand because ExtrasStore already has a live chat with PARTNER. The removed chat is
  // added first, so a lookup that simply took the first match would choose it.
  testing::IosTestStore store;
  store.build.add_chat({{"ZCONTACTJID", PARTNER}, {"ZREMOVED", 1}});
  const auto live = store.build.add_chat({{"ZCONTACTJID", PARTNER}, {"ZPARTNERNAME", "Pat"}});
  testing::write_call_history(store.dir / "CallHistory.sqlite",
                              {call_row(200, true, PARTNER, {PARTNER})});
  WhatsAppData data = store.open();
  std::unique_ptr<ChatReader> reader = open_reader(data);
  std::vector<Chat> chats = reader->chats();
  ASSERT_EQ(chats.size(), 1u);
  ASSERT_EQ(chats[0].pk, live);
  // The chat has no message rows at all, so the 1 can come only from the call.
  EXPECT_EQ(reader->count_messages(chats[0]), 1);
  std::vector<Message> messages = load_messages(*reader, chats[0]);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, MessageKind::call);
}

TEST(IosCalls, MergeIntoTheStreamByTimeWithTheirOwnKeys) {
  ExtrasStore s;
  const auto later = s.add({{"ZCHATSESSION", s.chat}, {"ZMESSAGEDATE", 300}, {"ZTEXT", "b"}});
  // No ZMESSAGEDATE, to see that a row without a time does not disturb where calls are placed.
  const auto undated = s.add({{"ZCHATSESSION", s.chat}, {"ZTEXT", "no time"}});
  // Written out of time order on purpose. The call at 50 goes before "hello" at 100, the one at
  // 200 between 100 and 300, and the one at 400 after the last message.
  const std::vector<std::int64_t> keys = testing::write_call_history(
      s.store.dir / "CallHistory.sqlite",
      {call_row(400, true, PARTNER, {PARTNER}), call_row(200, false, OWNER, {PARTNER}),
       call_row(50, false, OWNER, {PARTNER})});
  std::vector<std::int64_t> order;
  for (const Message& m : s.read(s.chat)) order.push_back(m.pk);
  // The undated row sorts first, as the store orders it; each call goes before the first
  // dated message that is later than it.
  EXPECT_EQ(order, (std::vector<std::int64_t>{undated, -keys[2], 1, -keys[1], later, -keys[0]}));
}

// The history is an extra: if it is unusable the chats must still open and show their own
// messages. The two inputs are a file of plain text and an empty file.
TEST(IosCalls, AHistoryThatCannotBeReadLeavesTheChatsAsTheyAre) {
  for (const std::string& contents : {std::string("not a database at all"), std::string()}) {
    ExtrasStore s;
    testing::write_text(s.store.dir / "CallHistory.sqlite", contents);
    std::vector<Message> messages = s.read(s.chat);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].pk, 1);
  }
  ExtrasStore s;
  {
    // A real database this time, but its call table has nothing except a key. The inner block
    // closes this connection before the store is read.
    Database other = Database::open_readwrite(s.store.dir / "CallHistory.sqlite");
    other.exec("CREATE TABLE ZWACDCALLEVENT (Z_PK INTEGER PRIMARY KEY)");
    // Adds one row, so that there is a call to be read and dropped instead of an empty table.
    other.exec("INSERT INTO ZWACDCALLEVENT DEFAULT VALUES");
  }
  EXPECT_EQ(s.read(s.chat).size(), 1u) << "a call without any party finds no chat";
}

}  // namespace
}  // namespace talvex
