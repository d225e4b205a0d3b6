#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace talvex {

// The desktop programs that the window front end starts and never waits for: browsers, the
// file manager, System Settings and new instances of itself. Abstract so that tests record what
// would have been started instead of starting it. Any thread may call it.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Starts a program (a path, or a name looked up on PATH) with its arguments, its output going
  // to the null device. Returns false when the system refuses to start it.
  virtual bool start(const std::vector<std::string>& argv) = 0;
  // Opens an address (http: or file:) in the default browser; false when that cannot be asked.
  virtual bool open_url(const std::string& url) = 0;
  // Shows a folder in the desktop's file manager; ignores every failure.
  virtual void show_folder(const std::string& path) = 0;
};

// The real desktop of `platform`.
std::unique_ptr<Desktop> make_system_desktop(const Platform& platform);

// The command that opens an address in the default browser: "open" on macOS, "xdg-open"
// elsewhere; empty on Windows, whose shell is asked instead.
std::vector<std::string> open_url_command(const std::string& url, const Platform& platform);

// The "file:" address of an absolute path, every byte outside the unreserved characters and
// the separators percent-encoded ("file:///home/a%20b.html"; "file:///C:/a.html" on Windows).
std::string file_url(const std::filesystem::path& path, const Platform& platform);

}  // namespace talvex
