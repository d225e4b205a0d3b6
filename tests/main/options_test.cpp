/*
 * Checks how command-line words become a CliOptions value, which of them raise UsageError, and
 * what the help text shows. The parse_options tests pass the arguments without the program's name
 * and compare the fields or the error text. App, language and job count are checked during
 * parsing, while the format field holds plain text, which format_words turns into a set of known
 * words. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "main/options.h"

namespace talvex {
namespace {

TEST(ParseOptions, TakesValuesFromTheNextArgumentOrAfterEquals) {
  CliOptions o = parse_options({"--source", "~/b", "--out=x=y", "--app", "business"});
  EXPECT_EQ(o.source, std::optional<std::string>("~/b"));
  // The split is at the first equals sign, so the value keeps the second one.
  EXPECT_EQ(o.out, std::optional<std::string>("x=y"));
  EXPECT_EQ(o.app, "business");
  EXPECT_EQ(o.format, "html,csv");
  EXPECT_FALSE(o.list);
}

TEST(ParseOptions, AcceptsUnambiguousPrefixesOnly) {
  EXPECT_TRUE(parse_options({"--list-c"}).list_chats);
  EXPECT_TRUE(parse_options({"--no-m"}).no_media);
  EXPECT_EQ(parse_options({"--sou=x"}).source, std::optional<std::string>("x"));
  EXPECT_EQ(parse_options({"--password-f=k"}).password_file, std::optional<std::string>("k"));
  // A full name wins over a longer one that begins with it, whereas --pass fits both --password
  // and --password-file and is refused.
  EXPECT_EQ(parse_options({"--password=x"}).password, std::optional<std::string>("x"));
  EXPECT_THROW(parse_options({"--pass=x"}), UsageError);
  EXPECT_THROW(parse_options({"--lis"}), UsageError);
  EXPECT_THROW(parse_options({"--no"}), UsageError);
}

TEST(ParseOptions, RepeatsChatAndKeepsTheLastOfOtherValues) {
  CliOptions o = parse_options({"--chat", "a", "--chat=", "--format", "csv", "--format=html",
                                "--list", "--list"});
  // --chat collects its values in order, even an empty one, while the later --format replaces the
  // earlier.
  EXPECT_EQ(o.chats, (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(o.format, "html");
  EXPECT_TRUE(o.list);
}

TEST(ParseOptions, RejectsWhatBreaksTheRules) {
  const std::vector<std::vector<std::string>> bad = {
      {"--serve"},                 // only the first argument of the program
      {"--source"},                // missing value
      {"--password", "-secret"},   // a dash value must be joined with "="
      {"--app", "telegram"},       // outside the table
      {"--list=yes"},              // flags take no value
      {"stray"},
      {"--frobnicate"},
      {"--password", "x", "--password-file", "f"},  // one secret at a time
  };
  for (const auto& args : bad) {
    EXPECT_THROW(parse_options(args), UsageError) << args.front();
  }
  EXPECT_EQ(parse_options({"--password=-secret"}).password, std::optional<std::string>("-secret"));
  // A lone dash counts as a value, unlike -secret in the table above.
  EXPECT_EQ(parse_options({"--password", "-"}).password, std::optional<std::string>("-"));
}

TEST(ParseOptions, ExplainsAnInvalidAppChoice) {
  try {
    parse_options({"--app=x"});
    FAIL();
  } catch (const UsageError& e) {
    EXPECT_STREQ(e.what(),
                 "argument --app: invalid choice: 'x' (choose from 'whatsapp', 'business')");
  }
}

TEST(ParseOptions, TakesAZoneAndALanguageForThePages) {
  CliOptions o = parse_options({"--timezone", "Asia/Dubai", "--lang=ar"});
  EXPECT_EQ(o.timezone, "Asia/Dubai");
  EXPECT_EQ(o.lang, "ar");
  CliOptions defaults = parse_options({});
  EXPECT_EQ(defaults.timezone, "");
  EXPECT_EQ(defaults.lang, "en");
  for (const char* bad : {"fr", "AR", ""}) {
    EXPECT_THROW(parse_options({std::string("--lang=") + bad}), UsageError) << bad;
  }
}

TEST(ParseOptions, TakesAWholeNumberOfJobsFromOneTo1024) {
  // Zero can stand for "not given" because a typed 0 is refused below.
  EXPECT_EQ(parse_options({}).jobs, 0u);  // the computer's default
  const std::pair<const char*, std::size_t> good[] = {
      {"1", 1}, {"8", 8}, {"0012", 12}, {"1024", 1024}};
  for (const auto& [text, n] : good) EXPECT_EQ(parse_options({"--jobs", text}).jobs, n) << text;
  // 0 and 1025 lie just outside the range. The last text is larger than 64 bits can hold and must
  // be refused, not wrapped round to some accepted number.
  for (const char* bad :
       {"0", "1025", "-1", "+2", "2.5", "", " 4", "four", "99999999999999999999"}) {
    try {
      // The value is joined with an equals sign so that -1 reaches the number check instead of
      // being refused as a dash value.
      parse_options({std::string("--jobs=") + bad});
      ADD_FAILURE() << "accepted " << bad;
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("argument --jobs: invalid value: '") + bad +
                                           "' (give a whole number from 1 to 1024)");
    }
  }
}

TEST(FormatWords, TakesHtmlCsvJsonAndPdfInAnyCaseAndRefusesEveryOtherWord) {
  EXPECT_EQ(format_words(" CSV "), (std::set<std::string>{"csv"}));
  EXPECT_EQ(format_words("Json,html"), (std::set<std::string>{"html", "json"}));
  // Blanks around a word and a trailing comma are ignored, but a list with no word at all is
  // refused below.
  EXPECT_EQ(format_words("html , csv,"), (std::set<std::string>{"csv", "html"}));
  EXPECT_EQ(format_words("PDF,csv"), (std::set<std::string>{"csv", "pdf"}));
  // One unknown word spoils the whole list, and htm shows that prefixes, which option names allow,
  // do not work here.
  for (const char* bad : {"docx", "html,json2", "", " , ", "htm"}) {
    EXPECT_THROW(format_words(bad), UsageError) << bad;
  }
}

TEST(HelpText, ShowsDescriptionEveryOptionAndTheDefaultOutputFolder) {
  std::string help = help_text("/home/sara/Desktop");
  EXPECT_EQ(help.rfind("usage: talvex", 0), 0u);
  EXPECT_NE(help.find("Export WhatsApp chats (iPhone backups, the Mac app, Android folders) to "
                      "HTML + CSV."),
            std::string::npos);
  EXPECT_NE(help.find("output folder (default: /home/sara/Desktop)"), std::string::npos);
  std::size_t last = 0;
  for (const char* name : {"--version", "--list", "--source", "--capture", "--app", "--password", "--out",
                           "--chat", "--list-chats", "--no-media", "--no-archived", "--format"}) {
    // The line break and two blanks tie the match to the start of an option's line, not a mention
    // in running text. Searching on from the last match also checks the order.
    std::size_t at = help.find("\n  " + std::string(name), last);
    ASSERT_NE(at, std::string::npos) << name;
    last = at + 1;
  }
  EXPECT_NE(help.find("only export chats whose name contains this (repeatable)"),
            std::string::npos);
}

}  // namespace
}  // namespace talvex
