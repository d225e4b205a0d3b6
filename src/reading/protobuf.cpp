/*
 * Walks a protocol-buffer message byte by byte and picks values out of it by field number, with no
 * schema. The low-level readers share one cursor, `at`, which each moves past what it consumed;
 * proto_fields repeats them until the message is used up. The path and repeated-field lookups
 * parse a whole level before choosing from it, so damage after the wanted field also makes the
 * lookup fail. Nested messages are views into the caller's bytes, parsed again on each lookup.
 * packed_jid stands apart and decodes an address value rather than a message.
 */
#include "reading/protobuf.h"

namespace talvex {
namespace {

// Also keeps the narrowing of the number to 32 bits in read_field lossless.
constexpr std::uint64_t MAX_FIELD_NUMBER = (std::uint64_t{1} << 29) - 1;

// Reads a varint at `at`, moving past it; absent when it runs off the end or needs more than
// 64 bits.
std::optional<std::uint64_t> read_varint(std::string_view in, std::size_t& at) {
  // Groups of seven bits arrive lowest first: AC 02 gives 0x2C, then 2 << 7 = 256 is added, making
  // 300.
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (at >= in.size()) return std::nullopt;
    const auto byte = static_cast<std::uint8_t>(in[at++]);
    // The tenth byte holds bit 63 only.
    if (shift == 63 && byte > 1) return std::nullopt;
    value |= std::uint64_t{byte & 0x7Fu} << shift;
    if (!(byte & 0x80u)) return value;
  }
  return std::nullopt;
}

// Little-endian, of `size` bytes (at most 8). Needs `at` <= in.size(), or the subtraction would
// wrap around; `at` stays put on failure.
std::optional<std::uint64_t> read_fixed(std::string_view in, std::size_t& at, std::size_t size) {
  if (in.size() - at < size) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i)
    value |= std::uint64_t{static_cast<std::uint8_t>(in[at + i])} << (8 * i);
  at += size;
  return value;
}

// One field at `at`, moving past it.
std::optional<ProtoField> read_field(std::string_view in, std::size_t& at) {
  std::optional<std::uint64_t> tag = read_varint(in, at);
  // The low three bits are the wire type and the rest the number: 0x12 is field 2,
  // length-delimited.
  if (!tag || (*tag >> 3) == 0 || (*tag >> 3) > MAX_FIELD_NUMBER) return std::nullopt;
  ProtoField field;
  field.number = static_cast<std::uint32_t>(*tag >> 3);
  std::optional<std::uint64_t> value;
  switch (*tag & 7) {
    case 0:
      field.wire = WireType::varint;
      value = read_varint(in, at);
      break;
    case 1:
      field.wire = WireType::fixed64;
      value = read_fixed(in, at, 8);
      break;
    case 2: {
      field.wire = WireType::length;
      std::optional<std::uint64_t> length = read_varint(in, at);
      // Compared with what remains rather than added to `at`, since a huge length could overflow
      // the sum. Passing this check also makes the casts to size_t lossless.
      if (!length || *length > in.size() - at) return std::nullopt;
      field.bytes = in.substr(at, static_cast<std::size_t>(*length));
      at += static_cast<std::size_t>(*length);
      return field;
    }
    case 5:
      field.wire = WireType::fixed32;
      value = read_fixed(in, at, 4);
      break;
    default:  // the deprecated groups (3, 4) and the unused codes
      return std::nullopt;
  }
  if (!value) return std::nullopt;
  field.value = *value;
  return field;
}

// The first occurrence counts whatever its wire type; callers check the type, so a later one of
// the right type is not considered.
std::optional<ProtoField> first_field(std::string_view message, std::uint32_t number) {
  std::optional<std::vector<ProtoField>> fields = proto_fields(message);
  if (!fields) return std::nullopt;
  for (const ProtoField& field : *fields)
    if (field.number == number) return field;
  return std::nullopt;
}

// The field at the end of `path`, every level before it read as a nested message.
std::optional<ProtoField> field_at(std::string_view message,
                                   std::initializer_list<std::uint32_t> path) {
  std::optional<ProtoField> field;
  for (std::uint32_t number : path) {
    // Empty only on the first step, which searches the caller's message itself. An empty path
    // therefore gives absent.
    if (field) {
      if (field->wire != WireType::length) return std::nullopt;
      message = field->bytes;
    }
    field = first_field(message, number);
    if (!field) return std::nullopt;
  }
  return field;
}

// Space is refused too. Bytes from 0x80 up fail either way: negative where char is signed, above
// 0x7F where it is not.
bool is_printable_ascii(std::string_view bytes) {
  for (char c : bytes)
    if (c <= 0x20 || c >= 0x7F) return false;
  return true;
}

}  // namespace

std::optional<std::vector<ProtoField>> proto_fields(std::string_view message) {
  std::vector<ProtoField> fields;
  std::size_t at = 0;
  // Ends because each successful read consumes at least the tag's byte. An empty message gives an
  // empty list, not absent.
  while (at < message.size()) {
    std::optional<ProtoField> field = read_field(message, at);
    if (!field) return std::nullopt;
    fields.push_back(*field);
  }
  return fields;
}

std::optional<std::string_view> proto_bytes(std::string_view message,
                                            std::initializer_list<std::uint32_t> path) {
  std::optional<ProtoField> field = field_at(message, path);
  if (!field || field->wire != WireType::length) return std::nullopt;
  return field->bytes;
}

std::optional<std::uint64_t> proto_varint(std::string_view message,
                                          std::initializer_list<std::uint32_t> path) {
  std::optional<ProtoField> field = field_at(message, path);
  if (!field || field->wire != WireType::varint) return std::nullopt;
  return field->value;
}

std::vector<std::string_view> proto_repeated(std::string_view message, std::uint32_t number) {
  std::vector<std::string_view> out;
  std::optional<std::vector<ProtoField>> fields = proto_fields(message);
  if (!fields) return out;
  for (const ProtoField& field : *fields)
    if (field.number == number && field.wire == WireType::length) out.push_back(field.bytes);
  return out;
}

std::optional<std::string> packed_jid(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  // The cast matters: a signed char would never equal 0x81.
  if (static_cast<std::uint8_t>(bytes[0]) != 0x81)
    return is_printable_ascii(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
  std::string digits;
  const std::size_t halves = 2 * (bytes.size() - 1);
  for (std::size_t h = 0; h < halves; ++h) {
    const auto byte = static_cast<std::uint8_t>(bytes[1 + h / 2]);
    const unsigned half = h % 2 == 0 ? byte >> 4u : byte & 0x0Fu;
    if (half == 0x0F && h + 1 == halves && !digits.empty()) break;  // the pad of an odd count
    // An F before the last half lands here too and rejects the whole value.
    if (half > 9) return std::nullopt;
    digits += static_cast<char>('0' + half);
  }
  // Reached with no digits when the marker byte stands alone.
  if (digits.empty()) return std::nullopt;
  return digits + "@s.whatsapp.net";
}

}  // namespace talvex
