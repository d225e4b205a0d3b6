/*
 * Builds throwaway home folders holding backups, captures and Mac chat stores, runs the search
 * over them and compares what it finds, in which order and under which labels. Each search test
 * lays out the files first, then hands discover_sources a Platform made by hand, and shortens the
 * resulting list with devices() so that order and membership can be compared in one line. The
 * roots tests stop one step earlier, at the folders that backup_roots gives. The printing test
 * needs no disk, since it fills in Source values itself. Because the fake system is a parameter,
 * the Windows and Mac rules are both exercised on whatever machine runs the tests.
 */
#include "sources/discover.h"

#include <gtest/gtest.h>

#include <sstream>

#include "sources/apps.h"
#include "support/backup_builder.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using testing::BackupBuilder;
using testing::TempDir;

constexpr double OLD = 1600000000;  // 2020-09-13 12:26 UTC
constexpr double MID = 1650000000;  // 2022-04-15 05:20 UTC
constexpr double NEW = 1700000000;  // 2023-11-14 22:13 UTC

// Leaving out the environment describes a machine where neither APPDATA nor LOCALAPPDATA is set.
// The variables come from the map given here, not from the process running the tests.
Platform platform(System system, const fs::path& home,
                  std::map<std::string, std::string> environment = {}) {
  Platform p;
  p.system = system;
  p.home = home;
  p.environment = std::move(environment);
  return p;
}

fs::path mac_root(const fs::path& home) {
  return home / "Library" / "Application Support" / "MobileSync" / "Backup";
}

// A plain backup named `name` with a device name and, when given, a date.
void make_backup(const fs::path& folder, const std::string& device, std::optional<double> date) {
  // The date is passed on as given, so nullopt makes an undated backup. The empty product name
  // leaves the device name as the only text that tells one backup from another in these tests.
  BackupBuilder backup(folder);
  backup.write_info_plist({.device_name = device, .product_name = {}, .last_backup_date = date});
  backup.create_manifest_db();
}

// Mac stores have an empty device name, so they are shown by app with a prefix, as in
// "mac:whatsapp"; other sources are shown by their device.
std::vector<std::string> devices(const std::vector<Source>& sources) {
  std::vector<std::string> out;
  for (const Source& s : sources)
    out.push_back(s.kind == SourceKind::mac ? "mac:" + s.app : s.device);
  return out;
}

using Names = std::vector<std::string>;

TEST(BackupRoots, FollowsEachSystemsPlaces) {
  TempDir dir;
  fs::path home = dir / "home";
  fs::create_directories(mac_root(home));
  fs::path roaming = dir / "Roaming";
  fs::path local = dir / "Local";
  // Seven folders are made but five may be found on Windows: three at fixed places and two inside
  // packages. Microsoft.Thing has the wrong prefix, and appleinc.lower shows that the prefix is
  // compared with its case.
  for (const fs::path& p :
       {roaming / "Apple Computer/MobileSync/Backup", roaming / "Apple/MobileSync/Backup",
        home / "Apple/MobileSync/Backup",
        local /
            "Packages/AppleInc.AppleDevices_x/LocalCache/Roaming/Apple Computer/MobileSync/Backup",
        local / "Packages/AppleInc.iTunes_y/LocalCache/Roaming/Apple Computer/MobileSync/Backup",
        local / "Packages/Microsoft.Thing/LocalCache/Roaming/Apple Computer/MobileSync/Backup",
        local / "Packages/appleinc.lower/LocalCache/Roaming/Apple Computer/MobileSync/Backup"}) {
    fs::create_directories(p);
  }
  // This package has the right prefix but no backup folder inside, so it must not add a path that
  // doesn't exist.
  fs::create_directories(local / "Packages" / "AppleInc.NoBackups");

  EXPECT_EQ(backup_roots(platform(System::mac, home)), std::vector<fs::path>{mac_root(home)});
  EXPECT_TRUE(backup_roots(platform(System::other, home)).empty());

  auto roots = backup_roots(platform(
      System::windows, home, {{"APPDATA", roaming.string()}, {"LOCALAPPDATA", local.string()}}));
  // Asserted rather than expected, because the indexing and the iterator arithmetic below need at
  // least three roots.
  ASSERT_EQ(roots.size(), 5u);
  EXPECT_EQ(roots[0], roaming / "Apple Computer" / "MobileSync" / "Backup");
  EXPECT_EQ(roots[1], roaming / "Apple" / "MobileSync" / "Backup");
  EXPECT_EQ(roots[2], home / "Apple" / "MobileSync" / "Backup");
  // The store apps' folders come in listing order, whatever it is.
  std::vector<fs::path> packaged(roots.begin() + 3, roots.end());
  // The order of a directory listing is unspecified, so the expected paths are gathered by listing
  // the same folder again instead of being written down in a fixed order.
  std::vector<fs::path> listed;
  for (const auto& entry : fs::directory_iterator(local / "Packages")) {
    std::string name = entry.path().filename().string();
    if (name == "AppleInc.AppleDevices_x" || name == "AppleInc.iTunes_y") {
      listed.push_back(entry.path() / "LocalCache/Roaming/Apple Computer/MobileSync/Backup");
    }
  }
  EXPECT_EQ(packaged, listed);
}

TEST(BackupRoots, OnWindowsWithoutTheVariablesLooksOnlyInTheHome) {
  TempDir dir;
  fs::path home = dir / "home";
  fs::create_directories(home / "Apple/MobileSync/Backup");
  // No variable points to this folder and it lies beside the home, so finding it would mean the
  // search had strayed outside.
  fs::create_directories(dir / "Apple Computer/MobileSync/Backup");
  // A variable that is set but empty has to count as unset; joined to the rest of the path it
  // would otherwise give a path relative to the current folder.
  const std::vector<std::map<std::string, std::string>> environments = {
      {}, {{"APPDATA", ""}, {"LOCALAPPDATA", ""}}};
  for (const auto& env : environments) {
    EXPECT_EQ(backup_roots(platform(System::windows, home, env)),
              std::vector<fs::path>{home / "Apple/MobileSync/Backup"});
  }
  // Nothing at all when even that one is missing.
  fs::remove_all(home / "Apple");
  EXPECT_TRUE(backup_roots(platform(System::windows, home)).empty());
}

TEST(DiscoverSources, OrdersNewestFirstWithUndatedLastAndTiesInFindingOrder) {
  TempDir dir;
  fs::path home = dir / "home";
  fs::path roaming = dir / "Roaming";
  fs::path first_root = roaming / "Apple Computer/MobileSync/Backup";
  fs::path second_root = home / "Apple/MobileSync/Backup";
  // Created in a shuffled order so that the result can't come from creation order. The digits in
  // the device names give the expected order among ties: the three MID backups sort as
  // first_root/a-mid, first_root/z-mid, second_root/b-mid, so the root counts before the folder
  // name.
  make_backup(second_root / "a-undated", "undated-2", std::nullopt);
  make_backup(second_root / "b-mid", "mid-3", MID);
  make_backup(first_root / "z-mid", "mid-2", MID);
  make_backup(first_root / "c-old", "old", OLD);
  make_backup(first_root / "b-undated", "undated-1", std::nullopt);
  make_backup(first_root / "a-mid", "mid-1", MID);
  make_backup(second_root / "c-new", "new", NEW);
  // Ignored: files in a root, folders that are no backups.
  testing::write_text(first_root / "Manifest.db", "");
  fs::create_directories(first_root / "not-a-backup" / "Snapshot");

  auto found = discover_sources(platform(System::windows, home, {{"APPDATA", roaming.string()}}));
  EXPECT_EQ(devices(found),
            (Names{"new", "mid-1", "mid-2", "mid-3", "old", "undated-1", "undated-2"}));
  // The newest backup lies in the second root, which shows that dates are compared across roots
  // and not root by root.
  EXPECT_EQ(found.front().path, second_root / "c-new");
}

TEST(DiscoverSources, SortsNamesByCharacterCodeAndOnWindowsWithoutCase) {
  TempDir dir;
  fs::path home = dir / "home";
  // All share one date, which leaves the name as the only thing to order by. The same names go
  // under both systems' roots, and each search below sees just its own four.
  for (const char* name : {"b", "A", "C", "_"}) {
    make_backup(mac_root(home) / name, name, MID);
    make_backup(home / "Apple/MobileSync/Backup" / name, name, MID);
  }
  // By code, A is 65, C is 67, _ is 95 and b is 98.
  EXPECT_EQ(devices(discover_sources(platform(System::mac, home))), (Names{"A", "C", "_", "b"}));
  // Here the letters compare as lower case: _ is 95 and comes before a at 97. Folding to upper
  // case would put _ after C instead, so the direction of the folding matters.
  EXPECT_EQ(devices(discover_sources(platform(System::windows, home))),
            (Names{"_", "A", "b", "C"}));
}

TEST(DiscoverSources, FindsAndRelabelsCapturesInTheDefaultOutputFolder) {
  TempDir dir;
  fs::path home = dir / "home";
  make_backup(mac_root(home) / "old", "Old Phone", OLD);
  make_backup(mac_root(home) / "new", "New Phone", NEW);
  fs::path captures = home / std::string(CAPTURE_DIR_NAME);
  make_backup(captures / "cap", "Sara's iPhone", MID);
  // A log lying beside the captures is a plain file and must not become a source.
  testing::write_text(captures / "talvex-capture-log.txt", "log");

  auto found = discover_sources(platform(System::mac, home));
  ASSERT_EQ(devices(found), (Names{"New Phone", "Sara's iPhone", "Old Phone"}));
  // A capture gets its own label but stays an ordinary backup in kind and path. MID appears as its
  // UTC minute, without seconds.
  EXPECT_EQ(found[1].label,
            "iPhone capture (WhatsApp only): Sara's iPhone — 2022-04-15 05:20 — not encrypted");
  EXPECT_EQ(found[1].kind, SourceKind::backup);
  EXPECT_EQ(found[1].path, captures / "cap");
  // A search from position 0 that returns 0 means the label starts with this text; the rest of it
  // is left open.
  EXPECT_EQ(found[0].label.rfind("iPhone backup: New Phone", 0), 0u);

  // With a Desktop, the capture folder is looked for there and the home's one is not seen.
  fs::create_directories(home / "Desktop");
  EXPECT_EQ(devices(discover_sources(platform(System::mac, home))),
            (Names{"New Phone", "Old Phone"}));
  make_backup(home / "Desktop" / std::string(CAPTURE_DIR_NAME) / "c2", "Desk", std::nullopt);
  // The capture on the Desktop has no date, so it sorts behind both dated backups.
  EXPECT_EQ(devices(discover_sources(platform(System::mac, home))),
            (Names{"New Phone", "Old Phone", "Desk"}));
}

TEST(DiscoverSources, OnOtherSystemsFindsOnlyCaptures) {
  TempDir dir;
  fs::path home = dir / "home";
  make_backup(mac_root(home) / "b", "mac backup", NEW);
  make_backup(home / "Apple/MobileSync/Backup/w", "windows backup", NEW);
  // Together with the two backups above, this plants something at each place that only the Mac or
  // Windows search uses; none of it may show up on another system.
  testing::write_text(
      home / "Library/Group Containers" / std::string(APPS[0].mac_container) / "ChatStorage.sqlite",
      "x");
  EXPECT_TRUE(discover_sources(platform(System::other, home)).empty());
  make_backup(home / std::string(CAPTURE_DIR_NAME) / "c", "captured", OLD);
  EXPECT_EQ(devices(discover_sources(platform(System::other, home))), Names{"captured"});
}

TEST(DiscoverSources, PutsTheMacStoresFirst) {
  TempDir dir;
  fs::path home = dir / "home";
  make_backup(mac_root(home) / "b", "phone", NEW);
  std::vector<fs::path> stores;
  // Paths are collected in the order of APPS, which is also the order expected of the found
  // stores, so stores[i] can be compared with found[i] below.
  for (const App& app : APPS) {
    stores.push_back(home / "Library/Group Containers" / std::string(app.mac_container) /
                     "ChatStorage.sqlite");
    testing::write_text(stores.back(), "x");
  }
  auto found = discover_sources(platform(System::mac, home));
  ASSERT_EQ(devices(found), (Names{"mac:whatsapp", "mac:business", "phone"}));
  EXPECT_EQ(found[0].label, "WhatsApp for Mac on this computer (live data)");
  EXPECT_EQ(found[1].label, "WhatsApp Business for Mac on this computer (live data)");
  // The media folder is derived from the store's own folder and needn't exist, as no Message
  // folder is made here. The remaining fields stay empty because a live store has no backup date,
  // device or app list.
  for (int i : {0, 1}) {
    EXPECT_EQ(found[i].kind, SourceKind::mac);
    EXPECT_EQ(found[i].path, stores[i]);
    EXPECT_EQ(found[i].media_root, stores[i].parent_path() / "Message");
    EXPECT_FALSE(found[i].encrypted);
    EXPECT_TRUE(found[i].device.empty());
    EXPECT_FALSE(found[i].backup_date);
    EXPECT_FALSE(found[i].apps);
  }
  // Only the business store: it alone goes in front.
  fs::remove(stores[0]);
  EXPECT_EQ(devices(discover_sources(platform(System::mac, home))),
            (Names{"mac:business", "phone"}));
}

// The refused root holds the newest backup, so it would come first if it were read. Backups in
// later roots must still be found, which shows that a refusal ends one listing and not the whole
// search.
TEST(DiscoverSources, SkipsARootWhoseListingIsRefused) {
  TempDir dir;
  fs::path home = dir / "home";
  fs::path roaming = dir / "Roaming";
  fs::path refused = roaming / "Apple Computer/MobileSync/Backup";
  make_backup(refused / "hidden", "hidden", NEW);
  make_backup(roaming / "Apple/MobileSync/Backup/after", "after refused", OLD);
  make_backup(home / "Apple/MobileSync/Backup/seen", "seen", OLD);
  make_backup(home / std::string(CAPTURE_DIR_NAME) / "cap", "capture", MID);
  testing::share_with_others(dir.path());
  fs::permissions(refused, fs::perms::none);
  const Platform p = platform(System::windows, home, {{"APPDATA", roaming.string()}});
  // A superuser can list a folder whatever its permission bits say, so the search has to run as an
  // ordinary user for the refusal to take effect.
  auto result = testing::run_unprivileged([&] {
    std::error_code ec;
    // If that user can't even open the temporary folder, the search would find nothing for a
    // reason unrelated to this test. The marker turns that into a skip.
    fs::directory_iterator probe(dir.path(), ec);
    if (ec) return std::string("unreachable");
    std::string joined;
    for (const std::string& d : devices(discover_sources(p))) joined += d + ";";
    return joined;
  });
  // Restored before the assertions, since a failing one leaves the test at once and the temporary
  // folder could then not be emptied.
  fs::permissions(refused, fs::perms::owner_all);
  ASSERT_TRUE(result) << "could not run as an unprivileged user";
  if (*result == "unreachable") GTEST_SKIP() << "the temporary folder is closed to other users";
  // The capture leads with MID. The other two tie on OLD and keep root order: the one under
  // APPDATA before the one in the home.
  EXPECT_EQ(*result, "capture;after refused;seen;");
}

TEST(PrintSourceList, PrintsTwoLinesPerSourceOrTheNothingFoundLineAndSaysWhyOneIsSkipped) {
  std::ostringstream empty;
  print_source_list(empty, {});
  EXPECT_EQ(empty.str(),
            "Nothing found. Make an iPhone backup first (Finder / Apple Devices app), or pass "
            "--source <folder>.\n");

  Source a;
  a.kind = SourceKind::mac;
  a.path = "/Users/u/Library/Group Containers/x/ChatStorage.sqlite";
  a.label = "WhatsApp for Mac on this computer (live data)";
  Source b;
  b.kind = SourceKind::backup;
  b.path = "/b/1234";
  b.label = "iPhone backup: P — date unknown — not encrypted";
  // The copy keeps its label, which must not be printed: a refusal text takes the label's place
  // after "Skipped:", while the path line stays.
  Source refused = b;
  refused.path = "/b/5678";
  refused.refusal = "The backup /b/5678 cannot be read.";
  std::ostringstream out;
  print_source_list(out, {a, b, refused});
  EXPECT_EQ(out.str(),
            "- WhatsApp for Mac on this computer (live data)\n"
            "    /Users/u/Library/Group Containers/x/ChatStorage.sqlite\n"
            "- iPhone backup: P — date unknown — not encrypted\n"
            "    /b/1234\n"
            "- Skipped: The backup /b/5678 cannot be read.\n"
            "    /b/5678\n");
}

TEST(DiscoverSources, FindsNothingInAnEmptyHome) {
  TempDir dir;
  for (System system : {System::mac, System::windows, System::other}) {
    // The home folder is never created, so this covers missing folders as well as empty ones;
    // neither may raise an error.
    EXPECT_TRUE(discover_sources(platform(system, dir / "home")).empty());
  }
}

}  // namespace
}  // namespace talvex
