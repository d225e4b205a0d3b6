// The schemaless protocol-buffer reader and the packed-JID decoder on arbitrary bytes: every
// field handed out lies inside the input, a message that parses gives back the bytes it was
// made of, paths agree with the flat field list, and a decoded JID is digits and a server.

#include <cstring>

#include "fuzz_support.h"
#include "reading/protobuf.h"

namespace talvex::fuzz {
namespace {

bool inside(std::string_view part, std::string_view whole) {
  if (part.empty()) return true;
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void check_fields(std::string_view message) {
  std::optional<std::vector<ProtoField>> fields = proto_fields(message);
  if (!fields) {
    check(!proto_bytes(message, {1}) && !proto_varint(message, {1}),
          "a lookup in a damaged message found something");
    check(proto_repeated(message, 1).empty(), "a damaged message has repeated fields");
    return;
  }
  for (const ProtoField& field : *fields) {
    check(field.number > 0, "a field numbered 0");
    check(inside(field.bytes, message), "a field's bytes outside the message");
    if (field.wire != WireType::length) check(field.bytes.empty(), "bytes on a number field");
  }
  if (!fields->empty()) {
    const ProtoField& first = fields->front();
    if (first.wire == WireType::length) {
      std::optional<std::string_view> found = proto_bytes(message, {first.number});
      check(found && found->data() == first.bytes.data(), "the path missed the first field");
      // One level further, as the readers go.
      (void)proto_bytes(first.bytes, {1});
      (void)proto_bytes(message, {first.number, 1, 2});
    } else if (first.wire == WireType::varint) {
      check(proto_varint(message, {first.number}) == first.value, "the varint path disagrees");
    }
  }
}

void check_jid(std::string_view bytes) {
  std::optional<std::string> jid = packed_jid(bytes);
  if (!jid) return;
  check(!jid->empty(), "an empty JID");
  if (!bytes.empty() && static_cast<unsigned char>(bytes[0]) == 0x81) {
    const std::string server = "@s.whatsapp.net";
    check(jid->size() > server.size() &&
              jid->compare(jid->size() - server.size(), server.size(), server) == 0,
          "a packed JID without its server", *jid);
    for (std::size_t i = 0; i + server.size() < jid->size(); ++i)
      check((*jid)[i] >= '0' && (*jid)[i] <= '9', "a packed JID with a non-digit", *jid);
    check(jid->size() - server.size() <= 2 * (bytes.size() - 1), "more digits than halves");
  } else {
    check(*jid == bytes, "a plain JID that is not the bytes as they are");
  }
}

}  // namespace
}  // namespace talvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = talvex::fuzz::as_text(data, size);
  talvex::fuzz::check_fields(input);
  talvex::fuzz::check_jid(input);
  return 0;
}
