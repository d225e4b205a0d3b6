/*
 * Checks the parser for protobuf messages, the lookups built on it and the decoding of packed
 * JIDs. Messages are put together from small builders, so that a test can also append a damaged
 * piece by hand. The parser gives a message's fields in stored order or nothing at all, and the
 * path lookups parse one nested level for each step they take.
 */
#include "reading/protobuf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ios_extras_builder.h"

namespace talvex {
namespace {

using testing::pb_bytes;
using testing::pb_fixed32;
using testing::pb_fixed64;
using testing::pb_raw_varint;
using testing::pb_varint;

TEST(ProtoFields, ReadsEveryWireTypeInStoredOrder) {
  // 300 needs a varint of two bytes, 536870911 is the largest field number that 29 bits hold, and
  // the value beside it fills all 64 bits.
  const std::string message = pb_varint(1, 300) + pb_fixed64(2, 0x0102030405060708ULL) +
                              pb_bytes(3, "abc") + pb_fixed32(4, 0xA1B2C3D4u) +
                              pb_varint(536870911, UINT64_MAX);
  std::optional<std::vector<ProtoField>> fields = proto_fields(message);
  ASSERT_TRUE(fields);
  ASSERT_EQ(fields->size(), 5u);
  EXPECT_EQ((*fields)[0].number, 1u);
  EXPECT_EQ((*fields)[0].wire, WireType::varint);
  EXPECT_EQ((*fields)[0].value, 300u);
  EXPECT_EQ((*fields)[1].wire, WireType::fixed64);
  EXPECT_EQ((*fields)[1].value, 0x0102030405060708ULL);
  EXPECT_EQ((*fields)[2].wire, WireType::length);
  EXPECT_EQ((*fields)[2].bytes, "abc");
  EXPECT_EQ((*fields)[3].wire, WireType::fixed32);
  EXPECT_EQ((*fields)[3].value, 0xA1B2C3D4u);
  EXPECT_EQ((*fields)[4].number, 536870911u);
  EXPECT_EQ((*fields)[4].value, UINT64_MAX);
  // An empty message is valid and has no fields, which is not the same as a refused one.
  EXPECT_TRUE(proto_fields("").has_value());
  EXPECT_TRUE(proto_fields("")->empty());
}

TEST(ProtoFields, RefusesEveryKindOfDamageWholly) {
  // A sound field 5 stands before the damage in most cases, so that the loop can show that it is
  // withheld too.
  const std::string good = pb_bytes(5, "stanza");
  // A tag is the field number shifted left by three, plus the wire type: (6 << 3) | 2 is field 6
  // with a length. A varint carries seven bits a byte, so nine bytes hold 63 and the tenth may add
  // just one; 0x02 there is too much. A tag of 1 << 32 gives field number 1 << 29, one past the
  // largest.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a truncated varint value", good + pb_raw_varint(1 << 3) + "\x80"},
      {"a tag cut in its middle", good + "\x80"},
      {"a varint of eleven bytes", pb_raw_varint(8) + std::string(10, '\xFF') + "\x01"},
      {"a tenth varint byte past 64 bits", pb_raw_varint(8) + std::string(9, '\xFF') + "\x02"},
      {"a length past the end", good + pb_raw_varint((6 << 3) | 2) + pb_raw_varint(100) + "ab"},
      {"a length past the address space",
       pb_raw_varint((6 << 3) | 2) + pb_raw_varint(UINT64_MAX) + "ab"},
      {"a short fixed32", good + pb_raw_varint((7 << 3) | 5) + "abc"},
      {"a short fixed64", good + pb_raw_varint((7 << 3) | 1) + "abcdefg"},
      {"a start-group wire type", good + pb_raw_varint((7 << 3) | 3)},
      {"an end-group wire type", good + pb_raw_varint((7 << 3) | 4)},
      {"wire type 6", good + pb_raw_varint((7 << 3) | 6) + "x"},
      {"wire type 7", good + pb_raw_varint((7 << 3) | 7) + "x"},
      {"field number 0", pb_raw_varint(0) + "\x01" + good},
      {"a field number past 29 bits", pb_raw_varint(std::uint64_t{1} << 32) + "\x01"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(proto_fields(c.bytes)) << c.what;
    // A field before the damage is not handed out either.
    EXPECT_FALSE(proto_bytes(c.bytes, {5})) << c.what;
    EXPECT_TRUE(proto_repeated(c.bytes, 5).empty()) << c.what;
  }
}

TEST(ProtoPaths, FollowNestedMessagesAndCheckWireTypes) {
  const std::string message = pb_varint(1, 7) +
                              pb_bytes(19, pb_bytes(1, "quoted") + pb_varint(2, 9)) +
                              pb_bytes(19, pb_bytes(1, "second")) + pb_bytes(4, "\xFF\xFF");
  // A path leads through length fields to the last number. The value there shows up in the lookup
  // of its own wire type and is absent from the other.
  struct Case {
    std::vector<std::uint32_t> path;
    std::optional<std::string> bytes;
    std::optional<std::uint64_t> varint;
  } cases[] = {
      {{19, 1}, "quoted", std::nullopt},  // the first occurrence at each level
      {{19, 2}, std::nullopt, 9},
      {{1}, std::nullopt, 7},
      {{1, 1}, std::nullopt, std::nullopt},   // a varint is no nested message
      {{4, 1}, std::nullopt, std::nullopt},   // bytes that do not parse as one
      {{19, 3}, std::nullopt, std::nullopt},  // a missing step
      {{8}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> bytes;
    std::optional<std::uint64_t> varint;
    // The paths here have one or two steps; a longer entry in the table would be looked up by its
    // first two.
    if (c.path.size() == 1) {
      bytes = proto_bytes(message, {c.path[0]});
      varint = proto_varint(message, {c.path[0]});
    } else {
      bytes = proto_bytes(message, {c.path[0], c.path[1]});
      varint = proto_varint(message, {c.path[0], c.path[1]});
    }
    EXPECT_EQ(bytes ? std::optional<std::string>(*bytes) : std::nullopt, c.bytes) << c.path.back();
    EXPECT_EQ(varint, c.varint) << c.path.back();
  }
  EXPECT_EQ(proto_repeated(message, 19).size(), 2u);
  EXPECT_EQ(proto_repeated(message, 1).size(), 0u);  // a varint of that number is not counted
}

TEST(ProtoPaths, DeepNestingCostsOnlyTheLevelsAsked) {
  std::string nested = pb_bytes(2, "leaf");
  // Each pass wraps the message once more, giving 20000 levels. A parser that went down into all
  // of them by recursion could run out of stack, whereas these lookups need three levels at most.
  for (int level = 0; level < 20000; ++level) nested = pb_bytes(1, nested);
  EXPECT_TRUE(proto_fields(nested));
  EXPECT_TRUE(proto_bytes(nested, {1, 1, 1}));
  // The second level holds field 1 alone, as the field 2 lies at the very bottom.
  EXPECT_FALSE(proto_bytes(nested, {1, 2}));
}

TEST(PackedJid, DecodesDigitsAndPlainJids) {
  struct Case {
    std::string bytes;
    std::optional<std::string> jid;
  } cases[] = {
      {testing::packed_jid_bytes("19198887386"), "19198887386@s.whatsapp.net"},
      {testing::packed_jid_bytes("4915112345"), "4915112345@s.whatsapp.net"},
      {testing::packed_jid_bytes("0"), "0@s.whatsapp.net"},
      {"15555550123@s.whatsapp.net", "15555550123@s.whatsapp.net"},
      {"120363012346789@g.us", "120363012346789@g.us"},
      {"", std::nullopt},
      {"\x81", std::nullopt},          // no digits
      {"\x81\xFF", std::nullopt},      // a pad in the high half
      {"\x81\x1F\x23", std::nullopt},  // a pad before the end
      {"\x81\x1A", std::nullopt},      // a half that is no digit
      {"\x81\x12\x3F", "123@s.whatsapp.net"},
      {"abc def", std::nullopt},  // not a JID: a space
      {"\x01\x02", std::nullopt},
      {"caf\xC3\xA9", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(packed_jid(c.bytes), c.jid) << ::testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace talvex
