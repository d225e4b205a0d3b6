#include "window/mac_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "support/window_fakes.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

Platform on(System system, const fs::path& home) {
  Platform p;
  p.system = system;
  p.home = home;
  return p;
}

const char* BACKUPS = "Library/Application Support/MobileSync/Backup";
const char* WHATSAPP = "Library/Group Containers/group.net.whatsapp.WhatsApp.shared";
const char* BUSINESS = "Library/Group Containers/group.net.whatsapp.WhatsAppSMB.shared";

// The access problems as an unprivileged user sees them (root reads everything).
std::vector<std::string> problems_seen_by_a_user(const Platform& platform) {
  auto text = testing::run_unprivileged([&] {
    std::string joined;
    for (const std::string& label : mac_access_problems(platform)) joined += label + "|";
    return joined;
  });
  EXPECT_TRUE(text.has_value());
  std::vector<std::string> labels;
  std::string rest = text.value_or("");
  for (std::size_t bar; (bar = rest.find('|')) != std::string::npos; rest.erase(0, bar + 1)) {
    labels.push_back(rest.substr(0, bar));
  }
  return labels;
}

// Makes the folders and everything above them visible to others, then closes the folders.
void protect(const fs::path& home, const std::vector<const char*>& folders) {
  for (const char* folder : folders) testing::write_text(home / folder / "inside", "");
  testing::share_with_others(home);
  for (const char* folder : folders) chmod((home / folder).c_str(), 0);
}

TEST(MacAccess, ChecksTheBackupsAndBothAppContainersInOrder) {
  std::vector<AccessCheck> checks = access_checks(on(System::mac, "/Users/sam"));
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

TEST(MacAccess, ReportsOnlyPlacesThatExistAndRefuseTheirListing) {
  TempDir home;
  const Platform mac = on(System::mac, home.path());
  testing::share_with_others(home.path());
  EXPECT_TRUE(problems_seen_by_a_user(mac).empty());

  fs::create_directories(home / WHATSAPP);  // readable
  protect(home.path(), {BACKUPS});
  EXPECT_EQ(problems_seen_by_a_user(mac), std::vector<std::string>{"iPhone backups"});

  protect(home.path(), {BACKUPS, WHATSAPP, BUSINESS});
  EXPECT_EQ(problems_seen_by_a_user(mac),
            (std::vector<std::string>{"iPhone backups", "WhatsApp for Mac",
                                      "WhatsApp Business for Mac"}));
  // Elsewhere nothing is looked at.
  EXPECT_TRUE(problems_seen_by_a_user(on(System::other, home.path())).empty());
  for (const char* folder : {BACKUPS, WHATSAPP, BUSINESS}) chmod((home / folder).c_str(), 0700);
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
  EXPECT_EQ(running_executable().filename(), "window_test");
}

}  // namespace
}  // namespace talvex
