/*
 * Checks the rules that turn stored times, JIDs and names into what a reader of the chats sees,
 * and names into folder names. Most tests run a table of inputs and expected results through one
 * function. The pieces build on each other: the token and JID tests feed looks_like_name, that
 * decides which candidates display_name takes, and assign_folders starts from safe_name and adds
 * suffixes. Bytes that are not valid UTF-8 appear throughout, because names come from stores that
 * may hold them.
 */
#include "reading/naming.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <set>
#include <tuple>

#include "support/scoped_env.h"

namespace talvex {
namespace {

// POSIX zone rules, so that the tests need no zone database.
constexpr const char* NEW_YORK = "EST5EDT,M3.2.0,M11.1.0";
// POSIX offsets count westwards, so CET-1 is one hour ahead of UTC. Summer time runs from the last
// Sunday of March to the last Sunday of October, ending at 3 o'clock local time.
constexpr const char* BERLIN = "CET-1CEST,M3.5.0,M10.5.0/3";

// The last argument is in microseconds, so half a second is 500000.
DateTime at(int y, int mo, int d, int h, int mi, int s, int us = 0) {
  return DateTime{y, mo, d, h, mi, s, us};
}

TEST(AppleDt, ConvertsToLocalTimeWithThatDaysDaylightSavingRule) {
  struct Case {
    const char* zone;
    double seconds;
    DateTime expected;
  };
  // Seconds count from the start of 2001 in UTC. 700000000.5 is 20:26:40.5 UTC on 8 March 2023, a
  // few days before New York's change, so five hours come off and give 15:26:40.5. 741571200 is
  // midnight UTC on 2 July 2024, when only four come off, giving 20:00 the day before.
  const Case cases[] = {
      {"UTC0", 0, at(2001, 1, 1, 0, 0, 0)},
      {NEW_YORK, 0, at(2000, 12, 31, 19, 0, 0)},
      {BERLIN, 0, at(2001, 1, 1, 1, 0, 0)},
      {NEW_YORK, 700000000.5, at(2023, 3, 8, 15, 26, 40, 500000)},
      {BERLIN, 700000000.5, at(2023, 3, 8, 21, 26, 40, 500000)},
      {NEW_YORK, 741571200, at(2024, 7, 1, 20, 0, 0)},  // summer time
      {BERLIN, 741571200, at(2024, 7, 2, 2, 0, 0)},
      {"UTC0", -978307200, at(1970, 1, 1, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    // The zone has to be set before the conversion and lasts for one pass of the loop, so the
    // cases do not affect each other.
    testing::ScopedTimeZone zone(c.zone);
    std::optional<DateTime> got = apple_dt(c.seconds);
    ASSERT_TRUE(got) << c.zone << " " << c.seconds;
    EXPECT_EQ(*got, c.expected) << c.zone << " " << c.seconds << " gave "
                                << got->format("%Y-%m-%d %H:%M:%S");
  }
}

TEST(AndroidDt, ConvertsMillisecondsToLocalTime) {
  {
    testing::ScopedTimeZone zone(NEW_YORK);
    // The value is in milliseconds from 1970: the last three digits, 123, become 123000
    // microseconds, and the rest is 22:13:20 UTC, five hours ahead of New York in November.
    EXPECT_EQ(android_dt(1700000000123.0), at(2023, 11, 14, 17, 13, 20, 123000));
    EXPECT_EQ(android_dt(1720000000000.0), at(2024, 7, 3, 5, 46, 40));
  }
  {
    testing::ScopedTimeZone zone(BERLIN);
    EXPECT_EQ(android_dt(1700000000123.0), at(2023, 11, 14, 23, 13, 20, 123000));
    EXPECT_EQ(android_dt(1720000000000.0), at(2024, 7, 3, 11, 46, 40));
  }
}

TEST(Timestamps, UnusableValuesAreAbsent) {
  testing::ScopedTimeZone zone(BERLIN);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Absent, not a number, infinite, and finite but far beyond any calendar date: converting such a
  // double to an integer unchecked would be undefined behaviour.
  for (std::optional<double> value :
       {std::optional<double>(), std::optional<double>(nan), std::optional<double>(inf),
        std::optional<double>(-inf), std::optional<double>(1e20), std::optional<double>(-1e20)}) {
    EXPECT_FALSE(apple_dt(value)) << (value ? *value : -1);
    EXPECT_FALSE(android_dt(value)) << (value ? *value : -1);
  }
  // Zero is treated differently by the two: for Android it means no time, while for Apple it is
  // the valid first moment of 2001.
  EXPECT_FALSE(android_dt(0.0));
  EXPECT_TRUE(apple_dt(0.0));
}

TEST(JidPhone, GivesThePhoneNumberOfPersonJidsOnly) {
  // All characters before the exact server name must be digits, of any script, and they are kept
  // as written behind the plus. An empty string means that there is no number, as for groups, lid
  // addresses and an empty local part.
  const std::pair<const char*, const char*> cases[] = {
      {"15555550123@s.whatsapp.net", "+15555550123"},
      {"\xD9\xA1\xD9\xA2\xD9\xA3@s.whatsapp.net", "+\xD9\xA1\xD9\xA2\xD9\xA3"},  // Arabic-Indic
      {"\xC2\xB9\xC2\xB2\xC2\xB3@s.whatsapp.net", "+\xC2\xB9\xC2\xB2\xC2\xB3"},  // superscripts
      {"15555550123@lid", ""},
      {"120363000000000000@g.us", ""},
      {"user@example.com", ""},
      {"@s.whatsapp.net", ""},
      {"", ""},
      {"1555a550123@s.whatsapp.net", ""},
      {"1555 0123@s.whatsapp.net", ""},
      {"15555550123@s.whatsapp.net.example", ""},
      {"15555550123@s.whatsapp.ne", ""},
      {"\xFF"
       "123@s.whatsapp.net",
       ""},
  };
  for (const auto& [jid, phone] : cases) EXPECT_EQ(jid_phone(jid), phone) << jid;
}

TEST(B64Junk, MatchesTokensButNotPlainWords) {
  // The cases fit this rule: four or more base64 characters, then at most two equals signs, with
  // at least one digit, plus, slash or equals sign somewhere. The length need not be a multiple of
  // four, as 31337 shows. Plain letters pass as a word however long they are.
  const std::pair<const char*, bool> cases[] = {
      {"QUJDRA==", true},
      {"YWJjZGVmZ2g5", true},
      {"31337", true},
      {"1234", true},
      {"abcd=", true},
      {"ab+d", true},
      {"ab/d", true},
      {"QUJD==", true},
      {"Ahmed", false},
      {"Anna", false},
      {"Family", false},
      {"abcdefghijklmnop", false},
      {"QUJD===", false},
      {"ab==", false},
      {"123", false},
      {"abc=", false},
      {"Zo\xC3\xAB"
       "1",
       false},
      {"ab cd1", false},
      {"", false},
      {"=", false},
  };
  for (const auto& [text, junk] : cases) EXPECT_EQ(matches_b64_junk(text), junk) << text;
}

TEST(JidRe, MatchesWholeJidsOfTheKnownServers) {
  // The whole text must match: at least one character, no whitespace of any script, then an @ and
  // a known server in lower case. An earlier @ may belong to the first part, and a byte that is
  // not UTF-8 counts as an ordinary character.
  const std::pair<const char*, bool> cases[] = {
      {"15555550123@s.whatsapp.net", true},
      {"98765432100123@lid", true},
      {"120363000000000000@g.us", true},
      {"status@broadcast", true},
      {"a@b@g.us", true},
      {"@g.us", false},
      {"a b@g.us", false},
      {"a\xC2\xA0"
       "b@g.us",
       false},
      {"a@g.usx", false},
      {"a@G.US", false},
      {"user@example.com", false},
      {"lid", false},
      {" a@lid", false},
      {"\xFF@lid", true},
  };
  for (const auto& [text, jid] : cases) EXPECT_EQ(matches_jid_re(text), jid) << text;
}

TEST(LooksLikeName, AcceptsWordsAndRejectsTokensJidsAndBlanks) {
  // The text is trimmed before it is judged, so a token or JID with blanks around it is still
  // refused. A phone number written with spaces passes, because the spaces keep it from matching
  // as a token.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"Ahmed", true},
      {"Anna", true},
      {"Family", true},
      {"Zo\xC3\xAB", true},
      {"Bob", true},
      {"Anna Maria", true},
      {"\xD8\xA3\xD8\xAD\xD9\x85\xD8\xAF", true},  // Arabic "Ahmed"
      {"Dr. Ahmed", true},
      {"+1 555 0123", true},
      {" Sam ", true},
      {"user@example.com", true},  // not a messenger address
      {"QUJDRA==", false},
      {"31337", false},
      {"YWJjZGVmZ2g5", false},
      {" QUJDRA== ", false},
      {"15555550123@s.whatsapp.net", false},
      {"\t98765432100123@lid\n", false},
      {"status@broadcast", false},
      {"", false},
      {"   ", false},
      {"\xC2\xA0\xE3\x80\x80", false},  // no-break space, ideographic space
      {std::nullopt, false},
  };
  for (const auto& [text, name] : cases)
    EXPECT_EQ(looks_like_name(text), name) << text.value_or("(absent)");
}

TEST(DisplayName, FollowsTheOrderOfTheSources) {
  // The second contact has an empty name, so it must be skipped and the search must go on to the
  // candidates.
  const NameMap contacts = {{"15555550123@s.whatsapp.net", "Mum (home)"},
                            {"15555550100@s.whatsapp.net", ""}};
  const NameMap pushes = {{"15555550100@s.whatsapp.net", " Sam "},
                          {"15555550199@s.whatsapp.net", "QUJDRA=="},
                          {"98765432100123@lid", "Family"}};
  struct Case {
    const char* jid;
    std::vector<std::optional<std::string>> candidates;
    const char* expected;
  };
  // The order is contact, first usable candidate, push name, then a form of the JID itself.
  // Candidates are trimmed, but a push name is given as stored, hence the blanks around Sam. A
  // person's JID falls back to the phone number, a lid to its last four characters, so 11110123
  // shows 0123, and other JIDs stand as they are.
  const Case cases[] = {
      {"15555550123@s.whatsapp.net", {"Bob"}, "Mum (home)"},
      {"15555550100@s.whatsapp.net", {"   ", " Sam Lee "}, "Sam Lee"},
      {"15555550100@s.whatsapp.net", {" Sam "}, "Sam"},
      {"15555550100@s.whatsapp.net", {std::nullopt, "QUJDRA=="}, " Sam "},
      {"15555550199@s.whatsapp.net", {}, "+15555550199"},
      {"15555550199@s.whatsapp.net", {std::nullopt, "QUJDRA==", "Anna"}, "Anna"},
      {"98765432100123@lid", {}, "Family"},
      {"11110123@lid", {"15555550123@s.whatsapp.net"}, "Unknown (\u20260123)"},
      {"12@lid", {}, "Unknown (\u202612)"},
      {"xx\xC3\xA9\xE2\x82\xAC"
       "ab@lid",
       {},
       "Unknown (\u2026\xC3\xA9\xE2\x82\xAC"
       "ab)"},
      {"120363000000000000@g.us", {}, "120363000000000000@g.us"},
      {"user@example.com", {}, "user@example.com"},
      {"", {}, "Unknown"},
      {"", {"Bob"}, "Bob"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(display_name(c.jid, c.candidates, contacts, pushes), c.expected) << c.jid;
}

TEST(DisplayName, IgnoresMapEntriesForAnEmptyJid) {
  // An entry under the empty key must not name all the chats that lack a JID.
  const NameMap contacts = {{"", "Nobody"}};
  EXPECT_EQ(display_name("", {}, contacts, contacts), "Unknown");
}

TEST(SafeName, MakesNamesEveryFileSystemAccepts) {
  // 70 characters, of which the first 60 end in a space and a dot. Trimming after the cut removes
  // these two, which leaves 58.
  const std::string seventy = std::string(58, 'x') + " ." + std::string(10, 'y');
  std::string e_acute_70;
  for (int i = 0; i < 70; ++i) e_acute_70 += "\xC3\xA9";
  // Forbidden and control characters become underscores, runs of whitespace become one space, and
  // dots and spaces go from both ends; if nothing is left the name is chat. The names Windows
  // reserves for devices get an underscore after the stem, also before an extension, but words
  // that merely begin with one stay.
  const std::pair<std::string, std::string> cases[] = {
      {"a/b:c", "a_b_c"},
      {"  ..Notes.. ", "Notes"},
      {"a\tb", "a_b"},
      {"a  \xC2\xA0 b", "a b"},
      {"a\x1f b", "a_ b"},  // U+001F is replaced before spaces merge
      {"a\xC2\x85"
       "b",
       "a b"},  // U+0085 next line
      {"a\xE2\x80\xA8\xE3\x80\x80"
       "b",
       "a b"},  // line separator, ideographic space
      {"\\/:*?\"<>|", "_________"},
      {"....", "chat"},
      {"", "chat"},
      {" . . ", "chat"},
      {seventy, std::string(58, 'x')},
      {e_acute_70, e_acute_70.substr(0, 120)},
      {"Zo\xC3\xAB & \xD8\xA3\xD8\xAD\xD9\x85\xD8\xAF",
       "Zo\xC3\xAB & \xD8\xA3\xD8\xAD\xD9\x85\xD8\xAF"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"CON", "CON_"},
      {"nul.txt", "nul_.txt"},
      {"com1", "com1_"},
      {"LPT\xC2\xB9", "LPT\xC2\xB9_"},
      {"Conny", "Conny"},
      {"Aux Team", "Aux Team"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(safe_name(name), expected) << name;
}

TEST(SafeName, CountsTheLimitInCharacters) {
  // The second argument counts characters, not bytes: three two-byte letters fit a limit of 3. In
  // the third case the cut leaves "ab. ", whose end is then trimmed.
  EXPECT_EQ(safe_name("abcdef", 3), "abc");
  EXPECT_EQ(safe_name("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3), "\xC3\xA9\xC3\xA9\xC3\xA9");
  EXPECT_EQ(safe_name("ab. cd", 4), "ab");
  EXPECT_EQ(safe_name(std::string(60, 'z')), std::string(60, 'z'));
}

TEST(SafeName, KeepsTheDeviceNameMarkWithinTheLimit) {
  // The underscore added to the stem takes a place of its own, so one character more is dropped at
  // the end: 5 characters of "CON_." and 55 of the tail make 60.
  const std::string long_tail = "CON." + std::string(56, 'x');     // 60 characters
  // 61 characters in all. With the mark, the 60 that fit are 8 of "nul_.txt" and the 52 that
  // follow.
  const std::string dotted_end = "nul.txt" + std::string(52, 'y') + ".z";  // cut before ".z"
  const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
      {long_tail, 60, "CON_." + std::string(55, 'x')},
      {dotted_end, 60, "nul_.txt" + std::string(52, 'y')},
      {"COM\xC2\xB9.abc", 7, "COM\xC2\xB9_.a"},
      {"aux", 3, "aux_"},  // too short a limit to hold the mark: it is kept anyway
  };
  for (const auto& [name, limit, expected] : cases) {
    EXPECT_EQ(safe_name(name, limit), expected) << name;
  }
}

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(SafeName, CutsToTheByteLimitAtACharacterBoundary) {
  const std::string grin = "\xF0\x9F\x98\x80";  // four bytes
  const std::string fffd = "\xEF\xBF\xBD";
  // A character that would cross the byte limit is dropped whole. With 221 bytes, one letter and
  // 55 four-byte characters fit exactly, but with two letters the 55th would end at 222, so 54
  // remain. Replacement characters take three bytes each, so 73 of them fill 219.
  const std::vector<std::tuple<std::string, std::size_t, std::size_t, std::string>> cases = {
      // The default leaves room for a suffix: 221 bytes, so 55 four-byte characters.
      {repeated(grin, 60), 60, NAME_MAX_BYTES - FOLDER_SUFFIX_BYTES, repeated(grin, 55)},
      {"a" + repeated(grin, 60), 60, 221, "a" + repeated(grin, 55)},
      {"ab" + repeated(grin, 60), 60, 221, "ab" + repeated(grin, 54)},
      {repeated("\xC3\xA9", 200), 200, 221, repeated("\xC3\xA9", 110)},
      // Bytes that are not UTF-8 count as the three bytes of the U+FFFD they become.
      {std::string(80, '\xFF'), 80, 221, repeated(fffd, 73)},
      // What the cut leaves at the end is trimmed like any other end.
      {"ab. " + grin, 60, 5, "ab"},
      {grin + "x", 60, 3, "chat"},
      // The device mark stays within the byte limit too.
      {"CON.abc", 60, 6, "CON_.a"},
      {"nul", 60, 4, "nul_"},
  };
  for (const auto& [name, limit, max_bytes, expected] : cases) {
    EXPECT_EQ(safe_name(name, limit, max_bytes), expected) << name << " " << max_bytes;
  }
  // Without the further arguments the same limits must apply as in the first case.
  EXPECT_EQ(safe_name(repeated(grin, 60)), repeated(grin, 55));
}

// Fills in just the name and the key, the two fields that these folder tests vary.
std::vector<Chat> chats_named(const std::vector<std::pair<std::string, std::int64_t>>& names) {
  std::vector<Chat> chats;
  for (const auto& [name, pk] : names) {
    Chat chat;
    chat.name = name;
    chat.pk = pk;
    chats.push_back(chat);
  }
  return chats;
}

std::vector<std::string> folders_of(const std::vector<Chat>& chats) {
  std::vector<std::string> folders;
  for (const Chat& chat : chats) folders.push_back(chat.folder);
  return folders;
}

TEST(AssignFolders, SuffixesLaterChatsWhoseNamesCollideIgnoringCase) {
  struct Case {
    std::vector<std::pair<std::string, std::int64_t>> chats;
    std::vector<std::string> folders;
  };
  // The first chat to claim a name keeps it; a later one gets its key in brackets, then the key
  // with -2, -3 and so on until the folder is free. With Mom (9) and Mom taken, a chat Mom with
  // key 9 finds its suffixed form in use too and becomes Mom (9-2). Names are compared after
  // cleaning, so a/b and a:b collide.
  const Case cases[] = {
      {{{"Mom", 5}, {"mom", 9}, {"MOM", 12}}, {"Mom", "mom (9)", "MOM (12)"}},
      {{{"Mom (9)", 1}, {"Mom", 2}, {"Mom", 9}}, {"Mom (9)", "Mom", "Mom (9-2)"}},
      {{{"Mom", 2}, {"Mom (9)", 1}, {"mom", 9}, {"MOM", 9}},
       {"Mom", "Mom (9)", "mom (9-2)", "MOM (9-3)"}},
      {{{"a/b", 1}, {"a:b", 2}}, {"a_b", "a_b (2)"}},
      {{{"\xC3\x84rger", 1}, {"\xC3\xA4RGER", 2}}, {"\xC3\x84rger", "\xC3\xA4RGER (2)"}},
      {{{"", 3}, {"...", 4}, {"Chat", 5}}, {"chat", "chat (4)", "Chat (5)"}},
      {{{"Anna", 1}, {"Bob", 2}}, {"Anna", "Bob"}},
  };
  for (const Case& c : cases) {
    std::vector<Chat> chats = chats_named(c.chats);
    // Sets the folder of the chats in place. Their order matters, as earlier chats keep the plain
    // name.
    assign_folders(chats);
    EXPECT_EQ(folders_of(chats), c.folders) << c.chats.front().first;
  }
}

TEST(AssignFolders, NeverRepeatsAFolderAmongManyCollisions) {
  std::vector<std::pair<std::string, std::int64_t>> names;
  for (int i = 0; i < 40; ++i) {
    // The names imitate the suffixes themselves, and every fifth chat has key 7. Chat 15, a Team
    // with key 7, thus finds both (7) and (7-2) taken by chats 1 and 2 and must go on counting.
    names.push_back({i % 3 == 0   ? "Team"
                     : i % 3 == 1 ? "TEAM (7)"
                                  : "team (7-2)",
                     i % 5 == 0 ? 7 : i});
  }
  std::vector<Chat> chats = chats_named(names);
  assign_folders(chats);
  std::set<std::string> seen;
  for (const Chat& chat : chats)
    EXPECT_TRUE(seen.insert(unicode_lower(chat.folder)).second) << chat.folder;
  // The first three names differ even in lower case, so they are kept without a suffix.
  EXPECT_EQ(chats[0].folder, "Team");
  EXPECT_EQ(chats[1].folder, "TEAM (7)");
  EXPECT_EQ(chats[2].folder, "team (7-2)");
}

// The longest names with the longest keys: every suffixed folder still fits one name's bytes.
TEST(AssignFolders, SuffixedLongNamesFitTheFileSystemsNameLimit) {
  const std::string emoji60 = repeated("\xF0\x9F\x98\x80", 60);
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  const std::int64_t small = std::numeric_limits<std::int64_t>::min();
  // The cut name is 55 characters of four bytes, 220 in all. The longest suffix here, with the
  // smallest key and -2, takes 25 more, which makes 245.
  const std::string cut = safe_name(emoji60);
  std::vector<Chat> chats = chats_named({{emoji60, 1},
                                         {emoji60, big},
                                         {emoji60, small},
                                         {emoji60, small}});
  assign_folders(chats);
  EXPECT_EQ(folders_of(chats),
            (std::vector<std::string>{cut, cut + " (9223372036854775807)",
                                      cut + " (-9223372036854775808)",
                                      cut + " (-9223372036854775808-2)"}));
  for (const Chat& chat : chats) EXPECT_LE(chat.folder.size(), NAME_MAX_BYTES) << chat.folder;
}

TEST(UnicodeLower, LowersEveryScriptAndKeepsBadBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"ABC xyz", "abc xyz"},
      {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // final sigma
      {"\xC4\xB0", "i\xCC\x87"},                                 // dotted capital I
      {"A\xFF"
       "B\xE2\x82",
       "a\xFF"
       "b\xE2\x82"},
      {"", ""},
  };
  for (const auto& [text, lower] : cases) EXPECT_EQ(unicode_lower(text), lower) << text;
  // A lead byte followed by another lead byte forms no character, so each of the 100000 must be
  // passed through on its own.
  const std::string long_text(100000, '\xC4');  // lone lead bytes throughout
  EXPECT_EQ(unicode_lower(long_text), long_text);
}

TEST(CharacterClasses, RecogniseDigitsAndWhitespaceOfAnyScript) {
  // Superscript and circled digits count as digits as well as those of other scripts; fractions
  // and Roman numerals do not.
  for (char32_t c :
       {U'0', U'9', U'\u0663', U'\u00B9', U'\u00B2', U'\u2074', U'\u2460', U'\u09EA'}) {
    EXPECT_TRUE(is_any_digit(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', U'\u00BD', U'\u2155', U'\u216B', U' '})
    EXPECT_FALSE(is_any_digit(c)) << static_cast<unsigned>(c);
  // Besides the usual blanks this takes in the separators U+001C to U+001F and the no-break
  // spaces. The zero-width space and the byte order mark below are not whitespace.
  for (char32_t c :
       {U' ', U'\t', U'\n', U'\r', U'\u000B', U'\u000C', U'\u001C', U'\u001F', U'\u0085', U'\u00A0',
        U'\u1680', U'\u2007', U'\u2028', U'\u2029', U'\u202F', U'\u3000'}) {
    EXPECT_TRUE(is_unicode_space(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', U'_', U'\u200B', U'\uFEFF', U'\u0000', U'\u007F'}) {
    EXPECT_FALSE(is_unicode_space(c)) << static_cast<unsigned>(c);
  }
}

TEST(TrimSpaceAndAllDigits, WorkOnUnicodeText) {
  // Blanks inside the text stay, and a byte that is not UTF-8 stops the trimming like a letter.
  EXPECT_EQ(trim_space("\xC2\xA0 x y\xE3\x80\x80"), "x y");
  EXPECT_EQ(trim_space(" \t "), "");
  EXPECT_EQ(trim_space("\xFF "), "\xFF");
  EXPECT_EQ(trim_space("a"), "a");
  EXPECT_TRUE(all_digits("123"));
  EXPECT_TRUE(all_digits("\xC2\xB9\xC2\xB2\xD9\xA3"));
  // An empty text has no digits to show, so it is false and not vacuously true.
  EXPECT_FALSE(all_digits(""));
  EXPECT_FALSE(all_digits("12a"));
  EXPECT_FALSE(all_digits("12 "));
  EXPECT_FALSE(all_digits("1\xFF"));
}

// Bytes drawn from a fixed seed, biased towards UTF-8 lead and continuation bytes.
std::vector<std::string> arbitrary_texts() {
  std::vector<std::string> texts;
  // Unsigned arithmetic wraps by definition, so the same texts come out on each run and a failure
  // can be repeated.
  unsigned state = 12345;
  const std::string alphabet = "a .@/\t\x80\xBF\xC2\xC3\xE2\xE3\xF0\xF4\xF5\xFF\xED\xA0\x9F=9";
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    // Lengths run from 0 to 11; the first is 12345 % 12, which is 9.
    for (int n = static_cast<int>(state % 12); n > 0; --n) {
      state = state * 1103515245 + 12345;
      // Takes the upper bits, as the low bits of such a generator repeat after short cycles.
      text += alphabet[(state >> 16) % alphabet.size()];
    }
    // Moves on even when the loop above did not run. Otherwise a state divisible by 12 would stay
    // as it is and all later texts would be empty.
    state = state * 1103515245 + 12345;
    texts.push_back(text);
  }
  return texts;
}

TEST(NamingRules, SurviveArbitraryBytesAndGiveValidFolderNames) {
  for (const std::string& text : arbitrary_texts()) {
    std::string folder = safe_name(text, 5);
    ASSERT_FALSE(folder.empty());
    std::size_t chars = 0;
    // chars counts characters while at moves on by the bytes of each, so the limit of 5 can be
    // checked in characters.
    for (std::size_t at = 0; at < folder.size(); ++chars) {
      CodePoint c = code_point_at(folder, at);
      // A replacement character of size 1 marks a byte that could not be decoded. One that
      // safe_name put in is real text of three bytes and is allowed.
      ASSERT_FALSE(c.cp == U'\uFFFD' && c.size == 1) << "invalid UTF-8 kept from " << text;
      ASSERT_GE(c.cp, U' ') << text;
      at += c.size;
    }
    EXPECT_LE(chars, 5u) << text;
    EXPECT_LE(trim_space(text).size(), text.size());
    // The results of these calls are not looked at; the point is that they return at all on such
    // input.
    unicode_lower(text);
    jid_phone(text + "@s.whatsapp.net");
    looks_like_name(text);
    display_name(text + "@lid", {text}, {}, {});
  }
}

}  // namespace
}  // namespace talvex
