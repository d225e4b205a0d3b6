#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "window/desktop.h"

namespace talvex {

bool shell_open(const std::string& target) noexcept {
  int n = MultiByteToWideChar(CP_UTF8, 0, target.c_str(), -1, nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, target.c_str(), -1, wide.data(), n);
  HINSTANCE result = ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // The shell reports success with a value above 32.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace talvex
