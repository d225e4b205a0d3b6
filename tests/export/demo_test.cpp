// The bundled demo, made and exported as `make demo` does, gives pages that link up.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "platform/path_text.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The targets of every attribute `name='…'` or `name="…"` in a page.
std::vector<std::string> targets(const std::string& html, const std::string& name) {
  std::vector<std::string> found;
  std::regex attribute(name + "=(['\"])([^'\"]*)\\1");
  for (std::sregex_iterator it(html.begin(), html.end(), attribute), end; it != end; ++it) {
    found.push_back((*it)[2]);
  }
  return found;
}

// A link target back to a file name: our pages percent-encode only these three characters.
std::string unescape(std::string text) {
  for (auto [from, to] : {std::pair{"&amp;", "&"}, {"&#x27;", "'"}, {"&quot;", "\""},
                          {"%23", "#"}, {"%3F", "?"}, {"%25", "%"}}) {
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, std::strlen(from), to);
  }
  return text;
}

TEST(Demo, ExportsPagesThatLinkEveryChatAndShowPicturesInline) {
  TempDir dir;
  testing::RunOptions options;
  options.env = testing::base_env(dir.path());
  ASSERT_EQ(testing::run_program(TALVEX_MAKE_DEMO, {(dir / "demo").string()}, options).status, 0);
  auto run = testing::run_talvex({"--source", (dir / "demo/ChatStorage.sqlite").string(), "--out",
                                  (dir / "out").string()},
                                 options);
  ASSERT_EQ(run.status, 0) << run.err;
  fs::path root = *fs::directory_iterator(dir / "out");

  std::vector<std::string> chats;
  for (const std::string& link : targets(testing::read_text(root / "index.html"), "href"))
    if (link.starts_with("chats/")) chats.push_back(link);
  std::size_t folders = std::distance(fs::directory_iterator(root / "chats"), fs::directory_iterator());
  EXPECT_EQ(chats.size(), folders);
  EXPECT_GE(chats.size(), 12u);
  std::size_t pictures = 0;
  for (const std::string& link : chats) {
    fs::path page = root / utf8_path(unescape(link));
    ASSERT_TRUE(fs::is_regular_file(page)) << link;
    std::string html = testing::read_text(page);
    EXPECT_NE(html.find("href='../../index.html'"), std::string::npos);
    for (const std::string& src : targets(html, "src")) {
      EXPECT_TRUE(fs::is_regular_file(page.parent_path() / utf8_path(unescape(src)))) << src;
      if (src.ends_with(".png")) ++pictures;
    }
  }
  EXPECT_GE(pictures, 2u);
}

// The demo maker clears its folder first: a mistyped folder holding anything else, or an option
// taken for a folder name, must be refused and left alone, while an earlier demo is made anew.
TEST(Demo, TheMakerRemakesOnlyAnEarlierDemoAndRefusesOtherFolders) {
  TempDir dir;
  testing::RunOptions options;
  options.env = testing::base_env(dir.path());
  testing::write_text(dir / "mine" / "keep.txt", "the user's file");
  EXPECT_EQ(testing::run_program(TALVEX_MAKE_DEMO, {(dir / "mine").string()}, options).status, 2);
  EXPECT_EQ(testing::read_text(dir / "mine" / "keep.txt"), "the user's file");
  options.cwd = dir.path();
  EXPECT_EQ(testing::run_program(TALVEX_MAKE_DEMO, {"--help"}, options).status, 2);
  EXPECT_FALSE(fs::exists(dir / "--help"));

  ASSERT_EQ(testing::run_program(TALVEX_MAKE_DEMO, {(dir / "demo").string()}, options).status, 0);
  testing::write_text(dir / "demo" / "left over", "x");
  ASSERT_EQ(testing::run_program(TALVEX_MAKE_DEMO, {(dir / "demo").string()}, options).status, 0);
  EXPECT_FALSE(fs::exists(dir / "demo" / "left over"));
  EXPECT_TRUE(fs::is_regular_file(dir / "demo" / "ChatStorage.sqlite"));
}

}  // namespace
}  // namespace talvex
