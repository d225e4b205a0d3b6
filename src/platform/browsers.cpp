/*
 * Lists the places where a browser may sit on the given platform, then picks the first one that is
 * there. Candidates are built without knowing whether they exist; the is_file test in
 * installed_chromium decides, so the order of the list is the order of preference.
 */
#include "platform/browsers.h"

#include <array>
#include <string_view>

#include "platform/files.h"
#include "platform/path_text.h"

namespace talvex {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> UNIX_NAMES = {
    "chromium", "chromium-browser", "google-chrome", "google-chrome-stable", "microsoft-edge"};

std::vector<fs::path> windows_browsers(const Platform& platform) {
  std::vector<fs::path> found;
  for (const char* variable : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    // A variable without a value adds no candidates: joined to an empty folder, the rest would be
    // a relative path, looked up from the current folder.
    if (auto folder = platform.env_nonempty(variable)) {
      found.push_back(utf8_path(*folder) / "Microsoft" / "Edge" / "Application" / "msedge.exe");
      found.push_back(utf8_path(*folder) / "Google" / "Chrome" / "Application" / "chrome.exe");
    }
  }
  return found;
}

std::vector<fs::path> path_browsers(const Platform& platform) {
  std::vector<fs::path> found;
  const std::string path = platform.env("PATH").value_or("");
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = path.find(':', start);
    // For the last entry colon is npos, and npos - start is still at least the length left, so
    // substr takes the remainder: "/a::/b" gives "/a", "" and "/b".
    const std::string folder = path.substr(start, colon - start);
    // An empty entry means the current folder, which is no place to take a browser from.
    if (!folder.empty()) {
      for (std::string_view name : UNIX_NAMES) found.push_back(utf8_path(folder) / name);
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return found;
}

}  // namespace

std::vector<fs::path> chromium_browsers(const Platform& platform) {
  if (is_win(platform)) return windows_browsers(platform);
  if (is_mac(platform)) {
    return {"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
            "/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge",
            "/Applications/Chromium.app/Contents/MacOS/Chromium"};
  }
  return path_browsers(platform);
}

std::optional<fs::path> installed_chromium(const Platform& platform) {
  for (const fs::path& candidate : chromium_browsers(platform)) {
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace talvex
