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

// Asks the Windows shell to open `target` (a folder, a file or an address) with its default
// action; false elsewhere and when the shell refuses.
bool shell_open(const std::string& target) noexcept;

// The one command line that Windows hands a new program, made from its arguments so that the
// C runtime's parser (CommandLineToArgvW) gives them back unchanged: arguments with a blank,
// a tab or a quote are quoted, quotes inside are escaped, and backslashes are doubled only
// where they come before a quote.
std::wstring windows_command_line(const std::vector<std::wstring>& argv);

}  // namespace talvex
