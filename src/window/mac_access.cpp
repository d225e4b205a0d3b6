/*
 * Finds the macOS folders that the system refuses to list, opens the settings pane for granting
 * access, and restarts the packaged application. access_checks names the places that
 * mac_access_problems probes; is_frozen gates relaunch_command, which gives relaunch_self its
 * command. Listing failures are read from error codes, while a command that does not start is
 * thrown.
 */
#include "window/mac_access.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/path_text.h"
#include "sources/apps.h"

namespace talvex {

namespace fs = std::filesystem;

std::vector<AccessCheck> access_checks(const Platform& platform) {
  if (!is_mac(platform)) return {};
  std::vector<AccessCheck> checks{
      {"iPhone backups", platform.home / "Library/Application Support/MobileSync/Backup"}};
  for (const App& app : APPS) {
    checks.push_back({std::string(app.label) + " for Mac",
                      platform.home / "Library/Group Containers" / app.mac_container});
  }
  return checks;
}

namespace {

// Does listing the folder fail because the system will not let us?
bool listing_refused(const fs::path& folder) {
  std::error_code ec;
  // Constructing the iterator already opens the folder, so no entry needs reading; the error code
  // overload reports a refusal without throwing.
  fs::directory_iterator it(folder, ec);
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

}  // namespace

std::vector<std::string> mac_access_problems(const Platform& platform) {
  std::vector<std::string> blocked;
  for (const AccessCheck& check : access_checks(platform)) {
    std::error_code ec;
    if (!fs::is_directory(check.folder, ec) || ec) continue;
    if (listing_refused(check.folder)) blocked.push_back(check.label);
  }
  return blocked;
}

void open_privacy_settings(const Platform& platform, Desktop& desktop) {
  if (!is_mac(platform)) return;
  if (!desktop.start({"open", FULL_DISK_ACCESS_URL})) {
    throw std::runtime_error("Could not start the open command.");
  }
}

bool is_frozen(const Platform& platform, const fs::path& executable) {
  if (!is_mac(platform)) return false;
  fs::path macos = executable.parent_path();
  return macos.filename() == "MacOS" && macos.parent_path().filename() == "Contents";
}

std::optional<std::vector<std::string>> relaunch_command(const Platform& platform,
                                                         const fs::path& executable) {
  if (!is_frozen(platform, executable)) return std::nullopt;
  // For example, /Applications/X.app/Contents/MacOS/x gives /Applications/X.app.
  fs::path bundle = executable.parent_path().parent_path().parent_path();
  std::string name = path_text(bundle.filename());
  // The length test comes first because size() - 4 would wrap around for a shorter name.
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".app") != 0) return std::nullopt;
  return std::vector<std::string>{"open", "-n", path_text(bundle)};
}

void relaunch_self(const Platform& platform, Desktop& desktop, std::function<void()> before_exit) {
  // Without a bundle to start, the process still ends below, with no successor.
  if (auto command = relaunch_command(platform, running_executable())) {
    if (!desktop.start(*command)) throw std::runtime_error("Could not start a new instance.");
  }
  // The callback is moved into the detached thread because it runs after this call has returned;
  // whatever it captures must live until then.
  std::thread([before_exit = std::move(before_exit)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (before_exit) before_exit();
    // At once: other threads may be in the middle of anything, so no destructors run.
    std::_Exit(0);
  }).detach();
}

}  // namespace talvex
