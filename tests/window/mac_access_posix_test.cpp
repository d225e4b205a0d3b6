// What the access check reports for folders closed by their mode bits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "window/mac_access.h"
#include "window/mac_access_fixture.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using namespace mac_access_test;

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

}  // namespace
}  // namespace talvex
