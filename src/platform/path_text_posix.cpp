#include "platform/path_text.h"

namespace talvex {

// A POSIX path is bytes, and the names this program makes are UTF-8 bytes already.
fs::path utf8_path(std::string_view text) { return fs::path(std::string(text)); }

std::string path_text(const fs::path& path) { return path.native(); }

std::string generic_path_text(const fs::path& path) { return path.generic_string(); }

fs::path with_ending(const fs::path& path, std::string_view ending) {
  fs::path out = path;
  out += utf8_path(ending);
  return out;
}

}  // namespace talvex
