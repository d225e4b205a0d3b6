#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace talvex {

// Starts a program (looked up on PATH) with its arguments and returns at once; the program is
// never waited for and leaves no zombie, and its standard input, output and error are the null
// device. Returns false when it could not be started.
bool start_detached(const std::vector<std::string>& argv) noexcept;

// The command that shows a folder in the desktop's file manager: "open" on macOS, "xdg-open"
// elsewhere. Empty on Windows, where the shell's open action is asked instead.
std::vector<std::string> show_folder_command(const std::string& path, const Platform& platform);

// Asks the desktop to show a folder; ignores every failure.
void show_folder(const std::string& path, const Platform& platform) noexcept;

}  // namespace talvex
