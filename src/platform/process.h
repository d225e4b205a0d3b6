#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace talvex {

// Starts a program (looked up on PATH) with its arguments and returns at once; the program is
// never waited for and leaves no zombie, and its standard input, output and error are the null
// device. Returns false when it could not be started.
bool start_detached(const std::vector<std::string>& argv) noexcept;

// Runs a program (a full path) with its arguments and waits for it to end, for at most
// `time_limit` seconds, after which it is killed with every process it started (its process
// group; on Windows its job, which also ends what it leaves running when it ends). No shell is
// involved; its standard input, output and error are the null device, and it inherits none of
// our other files. Returns its exit status; absent when it could not be started, was killed or
// ended by a signal.
std::optional<int> run_and_wait(const std::vector<std::string>& argv, double time_limit) noexcept;

// Does this program run with the system administrator's rights (root)? Never on Windows, where
// the question does not change what a started program may do.
bool is_superuser() noexcept;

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
