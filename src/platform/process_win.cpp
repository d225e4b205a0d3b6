#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/process.h"
#include "platform/wide.h"

namespace talvex {

bool start_detached(const std::vector<std::string>& argv) noexcept {
  if (argv.empty()) return false;
  try {
    std::vector<std::wstring> wide;
    for (const auto& a : argv) wide.push_back(widen(a));
    std::wstring line = windows_command_line(wide);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // No handle is inherited (a browser would otherwise keep the server's socket), and the
    // program gets no console of ours to write into. A bare program name is looked up as a
    // command prompt would, the current folder before PATH, so this program's own callers
    // pass full paths (the browsers it finds, itself).
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                        &started)) {
      return false;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
  } catch (...) {
    return false;
  }
}

bool shell_open(const std::string& target) noexcept {
  try {
    std::wstring wide = widen(target);
    HINSTANCE result =
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // The shell reports success with a value above 32.
    return reinterpret_cast<INT_PTR>(result) > 32;
  } catch (...) {
    return false;
  }
}

void show_folder(const std::string& path, const Platform& platform) noexcept {
  try {
    std::vector<std::string> command = show_folder_command(path, platform);
    if (command.empty()) {
      shell_open(path);
    } else {
      start_detached(command);
    }
  } catch (...) {
  }
}

}  // namespace talvex
