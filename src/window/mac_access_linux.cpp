/*
 * Resolves the kernel's /proc/self/exe link to find the running program; a failed read gives an
 * empty path.
 */
#include <system_error>

#include "window/mac_access.h"

namespace talvex {

std::filesystem::path running_executable() {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : resolved;
}

}  // namespace talvex
