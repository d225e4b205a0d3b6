/*
 * Checks which folders the macOS access check covers, how the privacy settings are opened, and how
 * an executable's path tells a packaged app from a plain build. All but the last test work on a
 * made-up Platform and compare paths or recorded commands, so they need neither a Mac nor the
 * folders themselves.
 */
#include "window/mac_access.h"

#include <gtest/gtest.h>

#include "support/window_fakes.h"
#include "window/mac_access_fixture.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;

using namespace mac_access_test;

TEST(MacAccess, ChecksTheBackupsAndBothAppContainersInOrder) {
  std::vector<AccessCheck> checks = access_checks(on(System::mac, "/Users/sam"));
  // Stops the test on a wrong count, since the indexing below would read past the end of a shorter
  // list.
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[0].label, "iPhone backups");
  EXPECT_EQ(checks[0].folder, fs::path("/Users/sam") / BACKUPS);
  EXPECT_EQ(checks[1].label, "WhatsApp for Mac");
  EXPECT_EQ(checks[1].folder, fs::path("/Users/sam") / WHATSAPP);
  EXPECT_EQ(checks[2].label, "WhatsApp Business for Mac");
  EXPECT_EQ(checks[2].folder, fs::path("/Users/sam") / BUSINESS);
  EXPECT_TRUE(access_checks(on(System::other, "/Users/sam")).empty());
  EXPECT_TRUE(access_checks(on(System::windows, "/Users/sam")).empty());
}

TEST(MacAccess, PrivacySettingsOpenOnlyOnMacOs) {
  testing::FakeDesktop desktop;
  open_privacy_settings(on(System::other, "/h"), desktop);
  EXPECT_TRUE(desktop.started().empty());
  open_privacy_settings(on(System::mac, "/h"), desktop);
  EXPECT_EQ(
      desktop.started(),
      (std::vector<std::vector<std::string>>{
          {"open", "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"}}));
  testing::FakeDesktop refusing;
  // A refused start must surface as an exception, because there is no second way to open the
  // settings.
  refusing.refuse("open");
  EXPECT_THROW(open_privacy_settings(on(System::mac, "/h"), refusing), std::runtime_error);
}

TEST(MacAccess, PackagedMeansInsideABundlesContentsMacOsFolder) {
  const Platform mac = on(System::mac, "/h");
  struct Case {
    fs::path executable;
    bool frozen;
    std::optional<std::vector<std::string>> relaunch;
  };
  // The second path lies in Contents/MacOS, but its bundle folder does not end in .app, so it
  // counts as frozen with nothing to relaunch. The last one is inside an .app but outside MacOS,
  // so it is neither. The -n makes open start a new instance even while one is running.
  const Case cases[] = {
      {"/Applications/Talvex.app/Contents/MacOS/talvex", true,
       std::vector<std::string>{"open", "-n", "/Applications/Talvex.app"}},
      {"/opt/Talvex/Contents/MacOS/talvex", true, std::nullopt},
      {"/Users/sam/src/talvex/build/talvex", false, std::nullopt},
      {"/Applications/Talvex.app/Contents/talvex", false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_frozen(mac, c.executable), c.frozen) << c.executable;
    EXPECT_EQ(relaunch_command(mac, c.executable), c.relaunch) << c.executable;
    EXPECT_FALSE(is_frozen(on(System::other, "/h"), c.executable));
    EXPECT_FALSE(relaunch_command(on(System::windows, "/h"), c.executable));
  }
}

TEST(MacAccess, RunningExecutableIsThisTestProgram) {
  // stem() drops an extension such as .exe, so one name fits every system; renaming the test
  // program means changing it here.
  EXPECT_EQ(running_executable().stem(), "window_test");
}

}  // namespace
}  // namespace talvex
