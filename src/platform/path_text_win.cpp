#include "platform/path_text.h"
#include "platform/wide.h"

namespace talvex {

// Through the system's converter rather than std::filesystem's UTF-8 one, which throws on
// invalid sequences and unpaired surrogates instead of replacing them.
fs::path utf8_path(std::string_view text) { return fs::path(widen(text)); }

std::string path_text(const fs::path& path) { return narrow(path.native()); }

std::string generic_path_text(const fs::path& path) { return narrow(path.generic_wstring()); }

fs::path with_ending(const fs::path& path, std::string_view ending) {
  fs::path out = path;
  out += utf8_path(ending);
  return out;
}

}  // namespace talvex
