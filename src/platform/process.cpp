#include "platform/process.h"

namespace talvex {

std::vector<std::string> show_folder_command(const std::string& path, const Platform& platform) {
  switch (platform.system) {
    case System::mac:
      return {"open", path};
    case System::windows:
      return {};
    case System::other:
      break;
  }
  return {"xdg-open", path};
}

}  // namespace talvex
