/*
 * Asks Windows for the running program's path; an empty path means failure.
 */
#include <windows.h>

#include <string>

#include "window/mac_access.h"

namespace talvex {

std::filesystem::path running_executable() {
  std::wstring buffer(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // A path that fills the buffer was cut short, so it counts as failure.
  if (n == 0 || n >= buffer.size()) return {};
  buffer.resize(n);
  return std::filesystem::path(buffer);
}

}  // namespace talvex
