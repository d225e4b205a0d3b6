/*
 * Checks where browsers of the Chromium family are looked for and which one is picked. The first
 * test hands chromium_browsers made-up platforms and compares the paths it returns, which are
 * expected whether or not such files exist. The second lays out real folders on disk and lets
 * installed_chromium choose among them through PATH.
 */
#include "platform/browsers.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;

// Only the variables passed in are set, so the real environment of the machine cannot change a
// result.
Platform platform_of(System system, std::map<std::string, std::string> environment) {
  Platform p;
  p.system = system;
  p.home = "/home/sam";
  p.environment = std::move(environment);
  return p;
}

TEST(ChromiumBrowsers, ListsEachSystemsPlacesInTheOrderTheyAreTried) {
  // The empty entry between the two colons must add nothing: two folders times five names make ten
  // paths.
  const std::vector<fs::path> unix_like = chromium_browsers(
      platform_of(System::other, {{"PATH", "/usr/local/bin::/usr/bin"}}));
  std::vector<fs::path> expected_unix;
  // Folders are the outer loop, so every name is tried in one folder before the next folder.
  for (const char* folder : {"/usr/local/bin", "/usr/bin"}) {
    for (const char* name : {"chromium", "chromium-browser", "google-chrome",
                             "google-chrome-stable", "microsoft-edge"}) {
      expected_unix.push_back(fs::path(folder) / name);
    }
  }
  EXPECT_EQ(unix_like, expected_unix);
  EXPECT_TRUE(chromium_browsers(platform_of(System::other, {})).empty());

  const std::vector<fs::path> windows = chromium_browsers(
      platform_of(System::windows, {{"ProgramFiles", "C:/PF"}, {"LOCALAPPDATA", "C:/L"}}));
  const std::vector<fs::path> expected_windows = {
      fs::path("C:/PF") / "Microsoft" / "Edge" / "Application" / "msedge.exe",
      fs::path("C:/PF") / "Google" / "Chrome" / "Application" / "chrome.exe",
      fs::path("C:/L") / "Microsoft" / "Edge" / "Application" / "msedge.exe",
      fs::path("C:/L") / "Google" / "Chrome" / "Application" / "chrome.exe"};
  EXPECT_EQ(windows, expected_windows);

  // PATH is set here yet must add no entries. The size is asserted first because indexing an empty
  // vector is undefined.
  const std::vector<fs::path> mac =
      chromium_browsers(platform_of(System::mac, {{"PATH", "/usr/bin"}}));
  ASSERT_EQ(mac.size(), 3u);
  EXPECT_EQ(mac[0], "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome");
}

TEST(InstalledChromium, IsTheFirstCandidateThatIsAFile) {
  // PATH is searched only where its folders are separated by colons.
  if (is_win(current_platform())) GTEST_SKIP() << "Windows has no PATH search for browsers";
  testing::TempDir dir;
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "a" / "chromium");  // a folder of that name is no browser
  testing::write_text(dir / "b" / "google-chrome", "#!/bin/sh\n");
  testing::write_text(dir / "c" / "chromium", "#!/bin/sh\n");
  // The third folder wins with google-chrome although the fourth holds chromium, an earlier name:
  // folder order outranks name order.
  const std::string path =
      (dir / "empty").string() + ":" + (dir / "a").string() + ":" + (dir / "b").string() + ":" +
      (dir / "c").string();
  EXPECT_EQ(installed_chromium(platform_of(System::other, {{"PATH", path}})),
            dir / "b" / "google-chrome");
  EXPECT_EQ(installed_chromium(platform_of(System::other, {{"PATH", (dir / "empty").string()}})),
            std::nullopt);
}

}  // namespace
}  // namespace talvex
