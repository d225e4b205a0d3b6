/*
 * Finds the running program's path, from dyld on macOS and from /proc/self/exe elsewhere; an empty
 * path means failure.
 */
#include <system_error>

#include "window/mac_access.h"

#ifdef __APPLE__
#include <mach-o/dyld.h>

#include <vector>
#endif

namespace talvex {

std::filesystem::path running_executable() {
  std::error_code ec;
#ifdef __APPLE__
  uint32_t size = 0;
  // With no buffer this call only writes the needed size.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
  std::filesystem::path resolved = std::filesystem::canonical(buffer.data(), ec);
#else
  std::filesystem::path resolved = std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
  return ec ? std::filesystem::path() : resolved;
}

}  // namespace talvex
