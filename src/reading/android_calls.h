#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "opening/whatsapp_data.h"
#include "reading/android_reader.h"
#include "reading/records.h"
#include "reading/row_order.h"

namespace talvex {

// The calls of both Android layouts (the call_log table), and the one loop that hands a chat's
// rows on with the calls that the database keeps outside them.

// call_log.call_result -> outcome, for the codes whose meaning real calls show (connected calls
// of a minute and more); every other code stays CallOutcome::unknown with its raw value kept.
inline constexpr std::array<std::pair<std::int64_t, CallOutcome>, 1> ANDROID_CALL_OUTCOME{{
    {5, CallOutcome::answered},
}};

// The call of call_log row `id`, with the names of a group call's other parties
// (call_log_participant_v2) by `who`; absent when there is no such row or no call_log table.
// Throws DatabaseError.
std::optional<Call> android_call(WhatsAppData& data, std::int64_t id, const AndroidNames& who);

// The name of a jid row (its raw_string); empty for an absent or dangling id or without the
// table. Throws DatabaseError.
std::string android_jid(WhatsAppData& data, std::optional<std::int64_t> id);

// Databases of 2020-2021 keep calls in call_log without message_call_log rows that tie them to
// a chat row, and the old layout's rows never have them: each such call belongs to the chat of
// its group_jid_row_id, or, for a call outside a group, of its jid_row_id, by the chat's JID. A
// call whose JID no chat has is never read.
enum class CallPlacement {
  by_message,  // the 2021 layout: by message_call_log where the database has it, else by JID
  by_jid,      // the old layout: always by JID
};

// How many calls placed by JID belong to `chat`: 0 when `placement` ties them to messages and
// the database can, or when it lacks call_log or jid. Throws DatabaseError.
std::int64_t count_outside_calls(WhatsAppData& data, const Chat& chat, CallPlacement placement);

// Hands a chat's messages on in time order: calls `rows` with the sink it is to hand the chat's
// own messages to, in order (each with its row's time), and hands each to `sink` with the
// chat's outside calls merged in by time (a call goes before the first message later than it)
// under the negative pks of their call_log keys. Throws DatabaseError and whatever `rows` or
// `sink` throws.
void stream_android_chat(WhatsAppData& data, const Chat& chat, const AndroidNames& who,
                         CallPlacement placement, const std::function<void(const TimedSink&)>& rows,
                         const MessageSink& sink);

}  // namespace talvex
