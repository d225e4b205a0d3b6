#pragma once

// Builders of the iPhone store's extras for tests: protocol-buffer blobs (a reply's metadata, a
// message's receipt info), the packed JIDs inside them, and the phone's call history.
//
//   std::string quote = pb_bytes(5, "3A0001") + pb_bytes(6, "15555550123@s.whatsapp.net") +
//                       pb_bytes(19, pb_bytes(1, "the quoted text"));
//   std::string receipt = pb_bytes(7, pb_bytes(1, packed_jid_bytes("15555550123")) +
//                                     pb_bytes(2, pb_bytes(2, "👍") + pb_varint(3, 1.7e12)));

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ios_schema_builder.h"

namespace talvex::testing {

// A varint as the wire writes it.
std::string pb_raw_varint(std::uint64_t value);
// One field: a varint, a length-delimited value (text, bytes or a nested message), a fixed32
// or a fixed64.
std::string pb_varint(std::uint32_t field, std::uint64_t value);
std::string pb_bytes(std::uint32_t field, const std::string& value);
std::string pb_fixed32(std::uint32_t field, std::uint32_t value);
std::string pb_fixed64(std::uint32_t field, std::uint64_t value);

// A reaction entry of a receipt blob (field 7): the reactor's packed JID unless `reactor` is
// empty, the emoji and the time in milliseconds unless `millis` is 0.
std::string pb_reaction(const std::string& reactor_digits, const std::string& emoji,
                        std::uint64_t millis);

// 0x81, then the digits two to a byte, high half first, an F in the last half when their count
// is odd.
std::string packed_jid_bytes(const std::string& digits);

// One call of the phone's call history. The history keeps a call in three tables: the
// aggregate (direction, missed, video, first date), the call event (date, duration, outcome,
// creator, group) and one participant row per other party.
struct CallRow {
  double date = 0;  // seconds since 2001-01-01 UTC
  bool incoming = false;
  bool missed = false;
  bool video = false;
  double duration = 0;
  std::int64_t outcome = 0;
  std::string creator_jid;
  std::string group_jid;
  std::vector<std::string> participants;
};

// Writes a "CallHistory.sqlite" at `file` with the three tables and `calls`; returns each
// call's event key (the reader's negative message key is its negation).
std::vector<std::int64_t> write_call_history(const std::filesystem::path& file,
                                             const std::vector<CallRow>& calls);

}  // namespace talvex::testing
