// The look at a property list's bytes before libplist parses them: hostile lists that would
// crash the program or fill its memory are refused, and every list a writer makes still reads.
#include "sources/plist_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sources/plist.h"
#include "support/plist_builder.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::binary_ascii;
using testing::binary_container;
using testing::binary_plist;
using testing::nested_arrays;
using testing::PlistFormat;
using testing::PlistValue;

// Both texts are compared whole with the refusal's reason, so the limits are pinned here as 512
// levels, 256 MiB and 1048576 (2^20) values. Changing a limit or the wording means changing these
// lines too.
const std::string TOO_DEEP = "is nested more than 512 levels deep";
const std::string TOO_LARGE = "is larger than 256 MiB or holds more than 1048576 values";

// The reason Plist::parse refuses the bytes for; "" when it parses them, "unreadable" when it
// gives absent.
std::string outcome(const std::string& bytes) {
  try {
    return Plist::parse(bytes) ? "" : "unreadable";
  } catch (const PlistRefused& e) {
    // Parsing bytes has no file to name, so the message starts with "The property list".
    // Plist::read puts the path there instead, as the last test checks.
    EXPECT_EQ(std::string(e.what()), "The property list " + e.reason() + ".");
    return e.reason();
  }
}

// `containers` arrays nested one in another around a string: the list's depth is one more.
std::string arrays_around_a_string(std::size_t containers, PlistFormat format) {
  // The XML form is written as text because its nesting is simply the order of the tags.
  if (format == PlistFormat::xml) {
    std::string out = "<plist>";
    for (std::size_t k = 0; k < containers; ++k) out += "<array>";
    out += "<string>x</string>";
    for (std::size_t k = 0; k < containers; ++k) out += "</array>";
    return out + "</plist>";
  }
  std::vector<std::string> objects;
  // Object k is an array whose one reference is object k + 1. With two containers, object 0 refers
  // to 1, object 1 to 2, and object 2 is the string, so the references form one chain starting at
  // the top object.
  for (std::size_t k = 0; k < containers; ++k) objects.push_back(binary_container(0xA, {k + 1}));
  objects.push_back(binary_ascii("x"));
  return binary_plist(objects);
}

// The parameter is the written form, so the binary and XML checks are held to the same limits and
// can't drift apart.
class PlistCheckBothForms : public ::testing::TestWithParam<PlistFormat> {};

TEST_P(PlistCheckBothForms, RefusesListsNestedPastTheLimitAndReadsThoseAtIt) {
  const PlistFormat form = GetParam();
  // An empty outcome means that the list parsed. The pairs sit on both sides of the limit, and the
  // string cases show that a leaf counts as a level: 511 arrays and a string make 512.
  struct Case {
    std::string what, bytes, outcome;
  } cases[] = {
      {"512 arrays", nested_arrays(512, form), ""},
      {"513 arrays", nested_arrays(513, form), TOO_DEEP},
      {"511 arrays around a string", arrays_around_a_string(511, form), ""},
      {"512 arrays around a string", arrays_around_a_string(512, form), TOO_DEEP},
      // The hostile files that crashed the program inside libplist.
      {"200,000 arrays", nested_arrays(200000, form), TOO_DEEP},
      {"100,000 arrays", nested_arrays(100000, form), TOO_DEEP},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.bytes), c.outcome) << c.what;

  auto deepest = Plist::parse(nested_arrays(512, form));
  ASSERT_TRUE(deepest);
  PlistNode node = deepest->root();
  // The root is level 1, so 511 steps reach level 512. Finding an empty array there shows that the
  // list at the limit was read down to its end.
  for (int level = 1; level < 512; ++level) node = node.at(0);
  EXPECT_EQ(node.kind(), PlistNode::Kind::array);
  EXPECT_EQ(node.size(), 0u);
}

TEST_P(PlistCheckBothForms, ReadsEveryListTheWriterMakes) {
  // The text needs escaping in XML, where a stray < or & would otherwise be taken for markup by
  // the check.
  PlistValue inner = PlistValue::dict({{"a", PlistValue::array({PlistValue::string("<&>")})}});
  // Chosen to reach the less common encodings: in binary form, lengths above 14, such as 3000 and
  // 40, need a separate count object, and the accented text is stored as UTF-16. The inner
  // dictionary appears twice, so a repeated value must not be mistaken for a cycle.
  const PlistValue value = PlistValue::dict({
      {"nested", PlistValue::array({inner, inner, PlistValue::array()})},
      {"empty", PlistValue::dict()},
      {"blob", PlistValue::data(std::string(3000, '\x7f'))},
      {"text", PlistValue::string(std::string(40, 'w'))},
      {"utf16", PlistValue::string("\xC3\xA9t\xC3\xA9 \xE2\x9C\x93")},
      {"uid", PlistValue::uid(3)},
      {"when", PlistValue::date(1e9)},
  });
  const std::string bytes = testing::to_plist_bytes(value, GetParam());
  // check_plist tells which form it recognised, and that answer has to match the form written.
  EXPECT_EQ(check_plist(bytes),
            GetParam() == PlistFormat::xml ? PlistCheck::xml : PlistCheck::binary);
  auto plist = Plist::parse(bytes);
  ASSERT_TRUE(plist);
  // Goes through the second copy of the inner dictionary, so repeated content must be complete at
  // each place.
  EXPECT_EQ(plist->root()["nested"].at(1)["a"].at(0).as_string(), "<&>");
}

INSTANTIATE_TEST_SUITE_P(Forms, PlistCheckBothForms,
                         ::testing::Values(PlistFormat::binary, PlistFormat::xml));

TEST(PlistCheck, RefusesSharedObjectsThatExpandPastTheLimits) {
  // One megabyte of text, referred to 300 times: 300 copies in the tree.
  std::vector<std::string> objects = {
      binary_container(0xA, std::vector<std::uint64_t>(300, 1)),
      binary_ascii(std::string(1 << 20, 't')),
  };
  // Sizes count as expanded, not as stored. Two levels of 1100 make 1 + 1100 + 1210000 values,
  // over 1048576, and 300 copies of 1 MiB pass 256 MiB. Ten levels of two make only 2047 values
  // and one level of 1000 makes 1001, so sharing by itself is no reason to refuse.
  struct Case {
    std::string what, bytes, outcome;
  } cases[] = {
      // 2^41 values from some hundred bytes: libplist would build them all until memory ran out.
      {"40 levels of two", testing::shared_arrays(40, 2), TOO_LARGE},
      {"two levels of 1100", testing::shared_arrays(2, 1100), TOO_LARGE},
      {"a string shared 300 times", binary_plist(objects), TOO_LARGE},
      {"10 levels of two", testing::shared_arrays(10, 2), ""},
      {"one level of 1000", testing::shared_arrays(1, 1000), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.bytes), c.outcome) << c.what;

  auto shared = Plist::parse(testing::shared_arrays(10, 2));
  ASSERT_TRUE(shared);
  PlistNode node = shared->root();
  // Follows the second reference at each level, which leads to the same stored object as the
  // first; both must have become usable children.
  for (int level = 0; level < 10; ++level) {
    ASSERT_EQ(node.size(), 2u) << level;
    node = node.at(1);
  }
  EXPECT_EQ(node.size(), 0u);
}

TEST(PlistCheck, RefusesBinaryListsThatAReaderCouldTakeDifferently) {
  // The smallest list used here: a single empty array, object 0. It is the base for the cases that
  // change one byte.
  const std::vector<std::string> leaf = {binary_container(0xA, {})};
  const std::string good = binary_plist(leaf);
  // Works on a copy, so the cases don't affect each other. The trailer is the last 32 bytes, with
  // the offset size in its seventh byte and the reference size in its eighth; counted from the
  // end, these are size - 26 and size - 25.
  auto with_byte = [&good](std::size_t at, char value) {
    std::string bytes = good;
    bytes[at] = value;
    return bytes;
  };
  // In the two count cases, \xAF means that the count follows as an integer object. \x13 announces
  // 2^3 = 8 bytes, here holding 2^63 - 1, and \x14 announces 16 bytes, an unusual width for a
  // count. The key case is a dictionary with key object 1 and value object 2.
  struct Case {
    std::string what, bytes;
  } cases[] = {
      {"an array holding itself", binary_plist({binary_container(0xA, {0})})},
      {"two arrays holding each other",
       binary_plist({binary_container(0xA, {1}), binary_container(0xA, {0})})},
      {"a reference past the objects", binary_plist({binary_container(0xA, {7})})},
      {"a top object past the objects", binary_plist(leaf, 1)},
      {"an object of an unknown kind", binary_plist({std::string(1, '\x70')})},
      {"a count larger than the data",
       binary_plist({std::string("\xAF\x13\x7f\xff\xff\xff\xff\xff\xff\xff", 10)})},
      {"a count in an odd integer",
       binary_plist({std::string("\xAF\x14") + std::string(16, '\0')})},
      {"references of 9 bytes", with_byte(good.size() - 25, '\x09')},
      {"offsets of no bytes", with_byte(good.size() - 26, '\0')},
      {"a key holding a NUL",
       binary_plist({binary_container(0xD, {1, 2}), binary_ascii(std::string("a\0b", 3)),
                     binary_container(0xA, {})})},
  };
  // Malformed lists give absent, whereas lists over a limit throw PlistRefused. Testing both
  // functions shows that Plist::parse passes on the verdict of the check.
  for (const Case& c : cases) {
    EXPECT_EQ(check_plist(c.bytes), PlistCheck::unreadable) << c.what;
    EXPECT_EQ(outcome(c.bytes), "unreadable") << c.what;
  }
  // The unchanged base is accepted, so the refusals of its altered copies come from the one byte
  // that differs.
  EXPECT_EQ(check_plist(good), PlistCheck::binary);
}

TEST(PlistCheck, ReadsOnlyThePlainXmlThatEveryReaderSplitsAlike) {
  const std::string head = "<?xml version=\"1.0\"?>\n";
  auto list = [&head](const std::string& body) { return head + "<plist>" + body + "</plist>"; };
  // The depth counted here is worth something only if libplist finds the same tags, so markup that
  // could be split in two ways is refused even where it is valid XML, such as CDATA or an internal
  // subset. The NUL case passes its length, 8 + 3 + 9 = 20, because a plain literal would end at
  // the NUL. JSON and OpenStep are refused as whole formats.
  struct Case {
    std::string what, bytes;
    PlistCheck check;
  } cases[] = {
      {"a comment, a DOCTYPE and attributes",
       head + "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"x.dtd\">"
              "<!-- made by hand --><plist version='1.0'><array ></array ><true/></plist>",
       PlistCheck::xml},
      {"white space first", "\n\t " + list("<array/>"), PlistCheck::xml},
      {"a > in text", list("<string>a > b</string>"), PlistCheck::xml},
      // A reader that ends the comment at its first ">" sees one more level than one that
      // ends it at "-->".
      {"a comment holding >", list("<array><!-- > <array> --></array>"), PlistCheck::unreadable},
      {"a comment holding an end tag", list("<array><!-- </array> --></array>"),
       PlistCheck::unreadable},
      {"CDATA holding a tag", list("<string><![CDATA[<array>]]></string>"), PlistCheck::unreadable},
      {"an internal subset", head + "<!DOCTYPE plist [<!ENTITY a \"b\">]><plist/>",
       PlistCheck::unreadable},
      {"an end tag inside a string", list("<array><string></array></string></array>"),
       PlistCheck::unreadable},
      {"an end tag of another element", list("<array></dict>"), PlistCheck::unreadable},
      {"an element left open", list("<array>"), PlistCheck::unreadable},
      {"an end tag with nothing open", "</array>", PlistCheck::unreadable},
      {"an open quote", list("<array a=\"></array>\"/>"), PlistCheck::unreadable},
      {"a quote after the name", list("<array\"x\"></array>"), PlistCheck::unreadable},
      {"a NUL character", list(std::string("<string>a\0b</string>", 20)), PlistCheck::unreadable},
      {"no element", head, PlistCheck::unreadable},
      {"JSON", "{\"a\": [[[1]]]}", PlistCheck::unreadable},
      {"OpenStep", "(a, (b, (c)))", PlistCheck::unreadable},
      {"a byte-order mark", "\xEF\xBB\xBF" + list("<array/>"), PlistCheck::unreadable},
      {"another binary version", "bplist01" + std::string(40, '\0'), PlistCheck::unreadable},
  };
  // Only the check is called, so a verdict can't be owed to libplist rejecting the bytes later.
  for (const Case& c : cases) EXPECT_EQ(check_plist(c.bytes), c.check) << c.what;
}

TEST(PlistCheck, NamesTheFileOfARefusedListAndDoesNotReadOneTooLarge) {
  testing::TempDir dir;
  testing::write_text(dir / "Info.plist", nested_arrays(600, PlistFormat::xml));
  try {
    Plist::read(dir / "Info.plist");
    // Reached only when no exception was thrown; without it, a list that is wrongly accepted would
    // let the test pass.
    ADD_FAILURE() << "read a list nested 600 deep";
  } catch (const PlistRefused& e) {
    EXPECT_EQ(std::string(e.what()), (dir / "Info.plist").string() + " " + TOO_DEEP + ".");
    EXPECT_EQ(e.reason(), TOO_DEEP);
    EXPECT_EQ(e.phrase().key, "plist_too_deep");
    // The depth reported is the limit, 512, and not the 600 levels of this file.
    EXPECT_EQ(e.phrase().values,
              (PhraseValues{{"file", (dir / "Info.plist").string()}, {"depth", 512}}));
  }
  // A sparse file: reading it whole would take the memory the limit keeps.
  testing::write_text(dir / "Huge.plist", "");
  // The file is one byte over the limit and filled with zeros. Parsed, such bytes would be
  // unreadable, so getting the size refusal below shows that the size is judged before the
  // content.
  std::filesystem::resize_file(dir / "Huge.plist", PLIST_MAX_BYTES + 1);
  try {
    Plist::read(dir / "Huge.plist");
    ADD_FAILURE() << "read a list over the size limit";
  } catch (const PlistRefused& e) {
    EXPECT_EQ(e.reason(), TOO_LARGE);
    EXPECT_EQ(e.phrase().key, "plist_too_large");
    // Both limits are given whichever was passed, because the one message covers size and number
    // of values.
    EXPECT_EQ(e.phrase().values, (PhraseValues{{"file", (dir / "Huge.plist").string()},
                                               {"mib", 256},
                                               {"values", 1048576}}));
  }
}

}  // namespace
}  // namespace talvex
