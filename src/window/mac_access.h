#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "window/desktop.h"

// macOS keeps the backup folder and the Mac apps' containers behind Full Disk Access, which a
// new grant gives only to processes started after it. These checks find what cannot be read,
// open the settings pane and restart the program. Nothing is cached; any thread may call them.

namespace talvex {

// One protected place: its label for the page and its folder.
struct AccessCheck {
  std::string label;
  std::filesystem::path folder;
};

// The places to check, in order: "iPhone backups", then "<app label> for Mac" for each app of
// the apps table. Empty off macOS.
std::vector<AccessCheck> access_checks(const Platform& platform);

// The labels of the places that exist and whose listing is refused for lack of permission, in
// check order. A place that is missing, or cannot be listed for another reason, counts as
// readable. Empty off macOS, where nothing is looked at. Never throws.
std::vector<std::string> mac_access_problems(const Platform& platform);

// The System Settings address of the Full Disk Access pane.
inline constexpr const char* FULL_DISK_ACCESS_URL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

// On macOS starts `open` with the Full Disk Access address; elsewhere does nothing. Throws
// std::runtime_error when the command cannot be started.
void open_privacy_settings(const Platform& platform, Desktop& desktop);

// Is `executable` the program of a packaged macOS application (it sits in "Contents/MacOS")?
// Always false off macOS.
bool is_frozen(const Platform& platform, const std::filesystem::path& executable);

// The path of the running program with its links followed; empty when it cannot be found.
// Per platform.
std::filesystem::path running_executable();

// The command that starts a new instance of the packaged application `executable` belongs to:
// "open -n <bundle>" for the bundle folder three levels up when its name ends in ".app";
// absent off macOS, for an unpackaged program, or without such a bundle.
std::optional<std::vector<std::string>> relaunch_command(const Platform& platform,
                                                         const std::filesystem::path& executable);

// Starts the new instance that relaunch_command names, if any, then arms a timer that after
// half a second runs `before_exit` and ends the process with status 0; returns at once. Throws
// std::runtime_error, without arming the timer, when the new instance cannot be started.
void relaunch_self(const Platform& platform, Desktop& desktop, std::function<void()> before_exit);

}  // namespace talvex
