/*
 * Checks how property lists are read: typed access to values, dates, missing keys, malformed
 * input, files and ownership of the parsed tree. Most tests turn one sample dictionary into bytes,
 * parse them with Plist::parse and walk the nodes from root(). Where the sample writer can't
 * produce the input needed, the bytes are put together by hand. The rule running through these
 * tests is that a failed lookup, a value of another kind or an unreadable list gives an empty
 * result instead of an exception.
 */
#include "sources/plist.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <ctime>

#include "platform/calendar.h"
#include "support/plist_builder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::PlistFormat;
using testing::PlistValue;

// 2024-05-01 09:30:59.25 UTC
constexpr double WHEN = 1714555859.25;

// Nine entries, a number the tests rely on. The count is above 2147483647, so reading it through a
// signed 32-bit integer would fail. The blob starts with a NUL and is given its length, as it
// would otherwise be cut to nothing.
PlistValue every_kind() {
  return PlistValue::dict({
      {"flag", PlistValue::boolean(true)},
      {"count", PlistValue::integer(4000000000LL)},
      {"ratio", PlistValue::real(0.5)},
      {"name", PlistValue::string("Sara’s iPhone")},
      {"when", PlistValue::date(WHEN)},
      {"blob", PlistValue::data(std::string("\0\x01\xff", 3))},
      {"ref", PlistValue::uid(7)},
      {"list", PlistValue::array({PlistValue::string("a"), PlistValue::integer(2)})},
      {"inner", PlistValue::dict({{"DeviceName", PlistValue::string("X")}})},
  });
}

class PlistBothFormats : public ::testing::TestWithParam<PlistFormat> {};

TEST_P(PlistBothFormats, ReadsEveryKindOfValue) {
  auto plist = Plist::parse(testing::to_plist_bytes(every_kind(), GetParam()));
  ASSERT_TRUE(plist);
  PlistNode root = plist->root();
  EXPECT_EQ(root.kind(), PlistNode::Kind::dict);
  EXPECT_EQ(root["flag"].as_bool(), true);
  EXPECT_EQ(root["count"].as_int(), 4000000000LL);
  // The same stored integer can be read as signed or unsigned; this value fits both.
  EXPECT_EQ(root["count"].as_uint(), 4000000000ULL);
  EXPECT_EQ(root["ratio"].as_real(), 0.5);
  EXPECT_EQ(root["name"].as_string(), "Sara’s iPhone");
  EXPECT_EQ(root["blob"].as_data(), std::string("\0\x01\xff", 3));
  EXPECT_EQ(root["ref"].as_uid(), 7u);
  EXPECT_EQ(root["list"].size(), 2u);
  EXPECT_EQ(root["list"].at(0).as_string(), "a");
  EXPECT_EQ(root["list"].at(1).as_int(), 2);
  // Index 2 is one past the end of a two-element list and gives an empty node, so callers needn't
  // check the size first.
  EXPECT_TRUE(root["list"].at(2).empty());
  EXPECT_EQ(root["inner"]["DeviceName"].as_string(), "X");
  EXPECT_EQ(root.size(), 9u);
  EXPECT_EQ(root.keys().size(), 9u);
  EXPECT_EQ(root["inner"].keys(), std::vector<std::string>{"DeviceName"});
}

TEST_P(PlistBothFormats, GivesDatesAsTheStoredUtcReadingInAnyLocalZone) {
  // Far from UTC, so a conversion to local time would move the hour and the day.
  testing::ScopedTimeZone zone("<+1130>-11:30");
  // POSIX zone strings count westwards, so -11:30 lies ahead of UTC: a local reading of 09:30:59
  // would show 21:00:59.
  auto plist = Plist::parse(testing::to_plist_bytes(every_kind(), GetParam()));
  ASSERT_TRUE(plist);
  auto date = plist->root()["when"].as_date();
  ASSERT_TRUE(date);
  // The cast drops the quarter second; the fraction is compared separately, in microseconds,
  // below.
  std::time_t whole = static_cast<std::time_t>(WHEN);
  std::tm utc{};
  ASSERT_TRUE(to_calendar(whole, false, utc));
  // std::tm counts years from 1900 and months from 0, while the date under test holds calendar
  // numbers.
  EXPECT_EQ(date->year, utc.tm_year + 1900);
  EXPECT_EQ(date->month, utc.tm_mon + 1);
  EXPECT_EQ(date->day, utc.tm_mday);
  EXPECT_EQ(date->hour, utc.tm_hour);
  EXPECT_EQ(date->minute, utc.tm_min);
  EXPECT_EQ(date->second, utc.tm_sec);
  if (GetParam() == PlistFormat::binary) {
    // XML dates carry whole seconds only; binary ones keep the fraction.
    EXPECT_EQ(date->microsecond, 250000);
    // A quarter is exact in binary floating point, so the round trip can be compared this closely.
    EXPECT_DOUBLE_EQ(*plist->root()["when"].as_unix_time(), WHEN);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, PlistBothFormats,
                         ::testing::Values(PlistFormat::binary, PlistFormat::xml),
                         [](const auto& param_info) {
                           // Gives the two runs readable names in the test output in place of
                           // index numbers.
                           return param_info.param == PlistFormat::binary ? "Binary" : "Xml";
                         });

// Accessors don't convert, not even between neighbouring kinds: an integer isn't offered as a
// real, nor a UID as an unsigned integer. Callers can therefore use a present value as proof of
// its kind.
TEST(Plist, GivesAbsentForValuesOfAnotherKind) {
  auto plist = Plist::parse(testing::to_plist_bytes(every_kind()));
  ASSERT_TRUE(plist);
  PlistNode root = plist->root();
  EXPECT_EQ(root["name"].as_bool(), std::nullopt);
  EXPECT_EQ(root["flag"].as_int(), std::nullopt);
  EXPECT_EQ(root["count"].as_real(), std::nullopt);
  EXPECT_EQ(root["ratio"].as_int(), std::nullopt);
  EXPECT_EQ(root["blob"].as_string(), std::nullopt);
  EXPECT_EQ(root["name"].as_data(), std::nullopt);
  EXPECT_EQ(root["count"].as_uid(), std::nullopt);
  EXPECT_EQ(root["ref"].as_uint(), std::nullopt);
  EXPECT_EQ(root["name"].as_date(), std::nullopt);
  EXPECT_EQ(root["count"].as_unix_time(), std::nullopt);
  // Lookups into things that are not dictionaries or arrays find nothing.
  EXPECT_TRUE(root["name"]["x"].empty());
  // An index into a dictionary finds nothing, even though the dictionary has an entry.
  EXPECT_TRUE(root["inner"].at(0).empty());
  EXPECT_EQ(root["name"].size(), 0u);
  EXPECT_TRUE(root["list"].keys().empty());
}

TEST(Plist, ChainsLookupsThroughMissingKeys) {
  auto plist = Plist::parse(testing::to_plist_bytes(every_kind()));
  ASSERT_TRUE(plist);
  // The first key is already missing, so the second lookup starts from an empty node and must give
  // another one instead of following a null.
  PlistNode missing = plist->root()["Lockdown"]["DeviceName"];
  EXPECT_TRUE(missing.empty());
  EXPECT_EQ(missing.kind(), PlistNode::Kind::none);
  EXPECT_EQ(missing.as_string(), std::nullopt);
  // A Plist made without parsing has an empty root that can be asked in the same way.
  EXPECT_EQ(Plist().root().as_bool(), std::nullopt);
}

TEST(Plist, ReadsNegativeIntegersWrittenAsXml) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>n</key><integer>-5</integer></dict></plist>";
  auto plist = Plist::parse(xml);
  ASSERT_TRUE(plist);
  EXPECT_EQ(plist->root()["n"].as_int(), -5);
}

TEST(Plist, RefusesInputThatIsNotAPropertyList) {
  std::string binary = testing::to_plist_bytes(every_kind());
  std::string xml = testing::to_plist_bytes(every_kind(), PlistFormat::xml);
  // The binary trailer is the last 32 bytes, and without it the objects can't be located. The
  // SQLite header is passed with length 16 because its final NUL belongs to it, and a wrong file
  // of that sort must be turned down without an exception.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"text", "not a property list"},
      {"binary magic alone", "bplist00"},
      {"truncated binary", binary.substr(0, binary.size() / 2)},
      {"binary without its trailer", binary.substr(0, binary.size() - 32)},
      {"truncated xml", xml.substr(0, xml.size() / 2)},
      {"sqlite file", std::string("SQLite format 3\0", 16) + std::string(100, '\0')},
  };
  for (const auto& [what, bytes] : cases) {
    EXPECT_FALSE(Plist::parse(bytes)) << what;
  }
}

// A binary list of one dictionary {key: true} whose key is the UTF-16 text `units`, written
// byte by byte (our writer never puts a NUL into a key).
std::string utf16_key_list(const std::u16string& units) {
  std::string out = "bplist00";
  out += '\xD1';  // a dictionary of one entry: key object 1, value object 2
  out += '\x01';
  out += '\x02';
  const std::size_t key_at = out.size();
  // The low four bits hold the number of UTF-16 units, so this works for at most 14; 15 would
  // announce a separate count object.
  out += static_cast<char>(0x60 | units.size());
  for (char16_t unit : units) {
    // UTF-16 in a binary list is big-endian, high byte first.
    out += static_cast<char>(unit >> 8);
    out += static_cast<char>(unit & 0xFF);
  }
  const std::size_t true_at = out.size();
  out += '\x09';
  const std::size_t table_at = out.size();
  // Each offset takes one byte, so the list has to stay below 256 bytes. For the key a, NUL, b the
  // objects start at 8, 11 and 18, and the table follows at 19.
  for (std::size_t offset : {std::size_t{8}, key_at, true_at}) out += static_cast<char>(offset);
  // The 32-byte trailer starts here: six bytes of zero, then one byte each for the two sizes. The
  // three numbers after them are eight bytes long and big-endian, hence the seven zeros before
  // each low byte.
  out += std::string(6, '\0') + '\x01' + '\x01';                   // offset and reference sizes
  out += std::string(7, '\0') + '\x03' + std::string(8, '\0');      // 3 objects, the top is 0
  out += std::string(7, '\0') + static_cast<char>(table_at);
  return out;
}

TEST(Plist, RefusesABinaryListWithANulCharacterInAKey) {
  // libplist aborts the whole process when it hands out such a key.
  EXPECT_FALSE(Plist::parse(utf16_key_list(std::u16string(u"a\0b", 3))));
  // The same builder with an ordinary accented key parses, so the refusal above is due to the NUL
  // and not to how the bytes are put together.
  auto plain = Plist::parse(utf16_key_list(u"\u00E9t\u00E9"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->root().keys(), std::vector<std::string>{"\xC3\xA9t\xC3\xA9"});
  EXPECT_EQ(plain->root()["\xC3\xA9t\xC3\xA9"].as_bool(), true);
}

TEST(Plist, LeavesOutAKeyWithANulCharacterThatAnotherLibraryRead) {
  // The capture's device client parses the phone's messages itself.
  const std::string bytes = utf16_key_list(std::u16string(u"a\0b", 3));
  plist_t root = nullptr;
  // Calls libplist directly, because Plist::parse would refuse these bytes and no node could be
  // made from them.
  plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  ASSERT_NE(root, nullptr);
  PlistNode node(root);
  // The size still counts the entry that keys() leaves out, so the two can differ for such a
  // dictionary.
  EXPECT_EQ(node.size(), 1u);
  EXPECT_TRUE(node.keys().empty());
  // The node only borrows the tree. The test owns it and frees it after the last use of the node.
  plist_free(root);
}

TEST(Plist, GivesKeysThatAreNotUtf8AsStored) {
  // None of these three bytes can occur in UTF-8. The key must come back byte for byte, neither
  // replaced nor dropped, or a lookup with it would miss.
  const std::string key = "Snap\xFE\xFF\xF7shot";
  auto plist = Plist::parse("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>" + key +
                            "</key><true/><key>b</key><false/></dict></plist>");
  ASSERT_TRUE(plist);
  EXPECT_EQ(plist->root().keys(), (std::vector<std::string>{key, "b"}));
}

TEST(Plist, ReadsFilesAndGivesAbsentForMissingOnes) {
  testing::TempDir dir;
  testing::write_plist(dir / "a.plist", every_kind(), PlistFormat::xml);
  auto plist = Plist::read(dir / "a.plist");
  ASSERT_TRUE(plist);
  EXPECT_EQ(plist->root()["ref"].as_uid(), 7u);
  // A path that can't be read as a file gives absent, just like unreadable content; exceptions are
  // kept for lists over a limit.
  EXPECT_FALSE(Plist::read(dir / "missing.plist"));
  EXPECT_FALSE(Plist::read(dir.path()));  // a folder
}

TEST(Plist, KeepsItsTreeAliveAcrossMoves) {
  auto parsed = Plist::parse(testing::to_plist_bytes(every_kind()));
  ASSERT_TRUE(parsed);
  // Covers both ways of moving, construction here and assignment below. Afterwards the last owner
  // must hold the whole tree, and an earlier one must not free it or still reach it.
  Plist moved = std::move(*parsed);
  Plist assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.root()["name"].as_string(), "Sara’s iPhone");
  EXPECT_TRUE(moved.root().empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
}

}  // namespace
}  // namespace talvex
