#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex {

// Reading the messenger's protocol-buffer blobs without their schema: a message is a run of
// fields, each a tag (field number and wire type) and a value. Only what the readers need is
// here, and nothing trusts the bytes: every function gives absent (or nothing) for input that is
// truncated, claims a length past its end, uses a wire type that is not one of the four in use
// (varint, fixed64, length-delimited, fixed32) or a field number 0, never reads outside the
// bytes it was given and never throws. Pure functions, callable from any thread. Views point
// into the caller's bytes and live as long as they do.

enum class WireType { varint = 0, fixed64 = 1, length = 2, fixed32 = 5 };

struct ProtoField {
  std::uint32_t number = 0;
  WireType wire = WireType::varint;
  std::uint64_t value = 0;  // varint, fixed64 and fixed32 fields
  std::string_view bytes;   // length-delimited fields
};

// The fields of one message, in stored order; absent when any byte of it is malformed, so that
// a damaged blob never yields the fields that happen to precede the damage.
std::optional<std::vector<ProtoField>> proto_fields(std::string_view message);

// The length-delimited value reached by following `path` (each step a field number, the first
// occurrence at each level, every level but the last read as a nested message); absent when a
// level is malformed or a step is missing or of another wire type.
std::optional<std::string_view> proto_bytes(std::string_view message,
                                            std::initializer_list<std::uint32_t> path);
// The same for a varint at the end of the path.
std::optional<std::uint64_t> proto_varint(std::string_view message,
                                          std::initializer_list<std::uint32_t> path);
// Every length-delimited occurrence of top-level field `number`, in stored order (a repeated
// field); empty when the message is malformed.
std::vector<std::string_view> proto_repeated(std::string_view message, std::uint32_t number);

// A JID as the receipts store it: 0x81 followed by the phone number's digits two to a byte
// (high half first) with an F in the last half when their count is odd, read as
// "<digits>@s.whatsapp.net"; or the JID itself as printable ASCII. Absent for anything else (an
// empty value, a half that is no digit, a pad before the end).
std::optional<std::string> packed_jid(std::string_view bytes);

}  // namespace talvex
