#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talvex {

// The phone's call history ("CallHistory.sqlite" beside the chat store): the messenger keeps
// its calls there, not among a chat's messages, so the iPhone reader places each call in the
// chat of the other party or of the group, by JID.

// One call as the history stores it, before it is named.
struct CallRecord {
  std::int64_t id = 0;               // ZWACDCALLEVENT.Z_PK, unique within the file
  std::optional<double> apple_time;  // seconds since 2001-01-01 UTC
  bool incoming = false;
  bool video = false;
  bool missed = false;
  std::optional<double> duration;             // seconds
  std::optional<std::int64_t> outcome;        // the raw ZOUTCOME
  std::string creator_jid;                    // who started it (the owner on outgoing calls)
  std::string group_jid;                      // the group's JID of a group call; else empty
  std::vector<std::string> participant_jids;  // the other parties, in stored order
};

// Chat key -> its calls, oldest first (calls without a time last, then by id).
using CallsByChat = std::map<std::int64_t, std::vector<CallRecord>>;

// Reads every call of the history file and places it by `chat_by_jid` (JID -> chat key): in
// the group's chat when the call names a group, else in the chat of its creator when it came
// in, else in the chat of the first participant that has one. Calls that find no chat are
// left out. A missing file, a damaged one or one without the call tables gives no calls: the
// chats read without them. Opens the file read-only (use it on a private copy). Never throws
// DatabaseError.
CallsByChat read_call_history(const std::filesystem::path& file,
                              const std::map<std::string, std::int64_t>& chat_by_jid);

}  // namespace talvex
