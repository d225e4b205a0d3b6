/*
 * Turns stored codes, receipt blobs and call records into the named notices, reactions and call
 * messages of one chat. Reactions and calls take their names from IosNaming, so a JID is called
 * the same in both, while a notice gets its actor already named. The caller tracks whether an
 * intro row came before and passes that in.
 */
#include "reading/ios_extras.h"

#include <algorithm>
#include <cmath>

namespace talvex {
namespace {

constexpr std::int64_t GROUP_CREATED_EVENT = 12;
constexpr std::int64_t MEMBER_ADDED_EVENT = 2;

// An absent event matches neither code and ends as group_event, as does a repeated intro row.
NoticeKind notice_kind(std::int64_t type, std::optional<std::int64_t> event, bool first_intro,
                       const Chat& chat) {
  if (type == INTRO_NOTICE_TYPE && first_intro) return NoticeKind::encryption;
  // The group codes mean nothing in a one-to-one chat, whatever a row there holds.
  if (type != GROUP_NOTICE_TYPE || chat.kind != ChatKind::group) return NoticeKind::group_event;
  if (event == GROUP_CREATED_EVENT) return NoticeKind::group_created;
  if (event == MEMBER_ADDED_EVENT) return NoticeKind::member_added;
  return NoticeKind::group_event;
}

// Two reactions without a time count as equal, so the stable sort leaves them in stored order.
bool earlier(const Reaction& a, const Reaction& b) {
  if (a.unix_time && b.unix_time) return *a.unix_time < *b.unix_time;
  return a.unix_time.has_value() && !b.unix_time.has_value();
}

}  // namespace

// The owner is tested before the partner, so a chat with oneself gives "You" and not the chat's
// name.
std::string IosNaming::name_of(std::string_view jid, std::optional<std::string> candidate) const {
  if (jid.empty()) return {};
  if (!owner_jid.empty() && jid == owner_jid) return "You";
  if (chat.kind == ChatKind::chat && jid == chat.jid) return chat.name;
  return display_name(jid, {std::move(candidate)}, contacts, pushnames);
}

Notice ios_notice(std::int64_t type, std::optional<std::int64_t> event, bool first_intro,
                  const Chat& chat, const std::string& actor, const std::string& subject) {
  Notice notice;
  notice.kind = notice_kind(type, event, first_intro, chat);
  notice.code = event;
  notice.actor = actor;
  if (notice.kind == NoticeKind::group_created) notice.new_value = subject;
  return notice;
}

std::vector<Reaction> ios_reactions(std::string_view receipt_info, const IosNaming& naming) {
  std::vector<Reaction> out;
  for (StoredReaction& stored : stored_reactions(receipt_info)) {
    Reaction reaction;
    reaction.emoji = std::move(stored.emoji);
    // The receipts leave out the reactor when it is the phone's owner.
    reaction.who_jid = stored.reactor_jid.value_or(naming.owner_jid);
    // "You" is set directly because owner_jid may be empty, for which name_of would give an empty
    // name.
    reaction.who = stored.reactor_jid ? naming.name_of(*stored.reactor_jid) : "You";
    reaction.unix_time = stored.unix_time;
    out.push_back(std::move(reaction));
  }
  std::stable_sort(out.begin(), out.end(), earlier);
  return out;
}

Message call_message(const CallRecord& call, const IosNaming& naming) {
  Message m;
  // Call 12 becomes -12 and so cannot be taken for message 12.
  m.pk = -call.id;
  m.unix_time = apple_unix(call.apple_time);
  m.from_me = !call.incoming;
  m.kind = MessageKind::call;
  if (m.from_me) {
    m.sender = "You";
  } else {
    // In a one-to-one chat an incoming call without a creator can only be the partner's; elsewhere
    // the JID stays empty and the sender becomes "Unknown".
    m.sender_jid = call.creator_jid.empty() && naming.chat.kind == ChatKind::chat
                       ? naming.chat.jid
                       : call.creator_jid;
    m.sender = naming.name_of(m.sender_jid);
    if (m.sender.empty()) m.sender = "Unknown";
  }
  Call details;
  details.video = call.video;
  // Two participants make a group call even when no group JID is stored.
  details.group = !call.group_jid.empty() || call.participant_jids.size() > 1;
  // Only a missed call has a flag the history is known to mean; an outcome code is kept raw.
  details.outcome = call.missed ? CallOutcome::missed : CallOutcome::unknown;
  details.result_code = call.outcome;
  // A length of 0 is kept; negative, infinite and NaN values are dropped.
  if (call.duration && std::isfinite(*call.duration) && *call.duration >= 0)
    details.duration = call.duration;
  if (details.group) {
    for (const std::string& jid : call.participant_jids)
      if (jid != naming.owner_jid) details.participants.push_back(naming.name_of(jid));
  }
  m.call = std::move(details);
  return m;
}

}  // namespace talvex
