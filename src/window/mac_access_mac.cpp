#include <mach-o/dyld.h>

#include <system_error>
#include <vector>

#include "window/mac_access.h"

namespace talvex {

std::filesystem::path running_executable() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
  // The path the program was started by may hold links (a bundle's alias, /tmp).
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(buffer.data(), ec);
  return ec ? std::filesystem::path() : resolved;
}

}  // namespace talvex
