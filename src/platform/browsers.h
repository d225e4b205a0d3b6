#pragma once

#include <filesystem>
#include <vector>

#include "platform/platform.h"

namespace talvex {

// The Chromium-family browsers (Chrome, Edge, Chromium) this program may start, in the order
// they are tried: Edge then Chrome under each of ProgramFiles(x86), ProgramFiles and
// LOCALAPPDATA on Windows; Chrome, Edge and Chromium in /Applications on macOS; elsewhere
// chromium, chromium-browser, google-chrome, google-chrome-stable and microsoft-edge in each
// folder of PATH, folder by folder. Pure: it reads only `platform`, not the disk.
std::vector<std::filesystem::path> chromium_browsers(const Platform& platform);

// The first of chromium_browsers that is a file; absent when none is.
std::optional<std::filesystem::path> installed_chromium(const Platform& platform);

}  // namespace talvex
