#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "opening/whatsapp_data.h"
#include "reading/ios_blobs.h"
#include "reading/ios_calls.h"
#include "reading/naming.h"
#include "reading/records.h"

namespace talvex {

// The iPhone reader's rules for what happened in a chat besides its messages' text: notices,
// calls, reactions and the names they carry. Pure functions of their arguments.

// The message types of the store's notice rows: group events and the notice that opens a chat.
inline constexpr std::int64_t GROUP_NOTICE_TYPE = 6;
inline constexpr std::int64_t INTRO_NOTICE_TYPE = 10;

// Whom the names of one chat's extras come from. The references must outlive it.
struct IosNaming {
  const Chat& chat;
  const ContactMap& contacts;
  const NameMap& pushnames;
  const std::string& owner_jid;  // the phone's own JID; empty when the store does not tell

  // "You" for the owner's JID; the chat's name for a one-to-one chat's partner; else
  // display_name of the JID (with `candidate` first). Empty for an empty JID.
  std::string name_of(std::string_view jid, std::optional<std::string> candidate = {}) const;
};

// What a notice row (types 6 and 10) says, named where the store's code for it is known: the
// first type-10 row of a chat (`first_intro`) is the encryption notice; in a group, event 12 of
// a type-6 row is its creation (with `subject`) and event 2 a member's joining; every other
// code is a group_event carrying `event` as its code. `actor` is who did it, empty when not
// stored.
Notice ios_notice(std::int64_t type, std::optional<std::int64_t> event, bool first_intro,
                  const Chat& chat, const std::string& actor, const std::string& subject);

// The reactions a receipt blob holds, named, in time order (those without a time last).
std::vector<Reaction> ios_reactions(std::string_view receipt_info, const IosNaming& naming);

// The message that stands for a call of the call history in its chat: a negative key made
// from the call's, from_me for calls the owner made, the participants named on group calls.
Message call_message(const CallRecord& call, const IosNaming& naming);

}  // namespace talvex
