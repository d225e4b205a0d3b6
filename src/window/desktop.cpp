/*
 * Starts desktop programs for the window front end and builds the addresses they are given.
 * Opening an address first asks open_url_command() for a command; an empty one sends the request
 * to shell_open(), which is implemented separately for Windows and POSIX.
 */
#include "window/desktop.h"

#include <algorithm>

#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/text.h"

namespace talvex {
namespace {

class SystemDesktop : public Desktop {
 public:
  explicit SystemDesktop(Platform platform) : platform_(std::move(platform)) {}

  bool start(const std::vector<std::string>& argv) override { return start_detached(argv); }

  bool open_url(const std::string& url) override {
    std::vector<std::string> command = open_url_command(url, platform_);
    return command.empty() ? shell_open(url) : start_detached(command);
  }

  // The qualified name reaches the free function; unqualified, the call would find this method
  // instead.
  void show_folder(const std::string& path) override { talvex::show_folder(path, platform_); }

 private:
  Platform platform_;
};

}  // namespace

std::unique_ptr<Desktop> make_system_desktop(const Platform& platform) {
  return std::make_unique<SystemDesktop>(platform);
}

std::vector<std::string> open_url_command(const std::string& url, const Platform& platform) {
  switch (platform.system) {
    case System::mac:
      return {"open", url};
    case System::windows:
      // Empty on purpose: SystemDesktop::open_url() takes it as the signal to use shell_open().
      return {};
    case System::other:
      break;
  }
  return {"xdg-open", url};
}

std::string file_url(const std::filesystem::path& path, const Platform& platform) {
  // On Windows, `C:\a.html` becomes `C:/a.html` before encoding. Elsewhere a backslash is an
  // ordinary filename character and stays.
  std::string text = path_text(path);
  // A Windows path given here on another system keeps its backslashes in its text.
  if (is_win(platform)) std::replace(text.begin(), text.end(), '\\', '/');
  return file_url_of(text);
}

}  // namespace talvex
