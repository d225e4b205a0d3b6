#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "window/app.h"
#include "window/desktop.h"
#include "window/picker.h"

namespace talvex {

// The window front end: serves the page on a free loopback port, prints "Talvex: <address>",
// opens the page in an app window when `open_window` is set, then shows folder dialogs on this
// (the main) thread until the page has gone quiet or the user presses Ctrl-C. The address
// holds a start token good for one page load; with `open_window` the address is on the
// browser's command line, so the token is also good for START_TOKEN_LIFETIME seconds only.
// Returns 0; 1 with a message on the error stream when the server or the window's profile
// folder cannot be made.
int run_gui(bool open_window = true);

// "<LOCALAPPDATA or ~/.cache>/Talvex/window-profile": the browser's data folder for the app
// window, kept from run to run.
std::filesystem::path window_profile_folder(const Platform& platform);

// The browsers that can show the page as an app window, in the order they are tried: Edge then
// Chrome under each of ProgramFiles(x86), ProgramFiles and LOCALAPPDATA on Windows; Chrome,
// Edge and Chromium in /Applications on macOS; none elsewhere.
std::vector<std::filesystem::path> browser_candidates(const Platform& platform);

// The command line that opens the page as an app window of `browser`.
std::vector<std::string> app_window_command(const std::filesystem::path& browser,
                                            const std::string& address,
                                            const std::filesystem::path& profile);

// Starts the first candidate browser that exists and starts, else asks the default browser to
// open the address. Returns whether something was started.
bool open_app_window(const std::string& address, const std::filesystem::path& profile,
                     const Platform& platform, Desktop& desktop);

// How the main loop waits: at most `wait` for a picker request at a time, ending when the page
// has not pinged for more than `idle_limit` seconds.
struct LoopSettings {
  std::chrono::milliseconds wait{1000};
  double idle_limit = 20.0;
};

enum class LoopEnd { idle, interrupted };

// The main loop: shows the queued folder dialogs one after another and ends when
// `interrupted` answers true (checked after every wait), or, with `open_window`, after a wait
// without a request when the page is quiet and no task runs. Main thread only.
LoopEnd run_main_loop(WindowApp& app, FolderDialog& dialog, bool open_window,
                      const std::function<bool()>& interrupted, LoopSettings settings = {});

}  // namespace talvex
