#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#include <shlobj.h>

#include <clocale>
#include <cwchar>
#include <new>

#include "platform/platform.h"
#include "platform/wide.h"

namespace talvex {

Platform current_platform() {
  Platform p;
  p.system = System::windows;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // NUL-separated "name=value" entries, ending with an empty one. Entries that start with
    // "=" are the shell's per-drive folders ("=C:=C:\\work"), not variables.
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
      std::string text = narrow(entry);
      std::size_t eq = text.find('=', 1);
      if (text[0] != '=' && eq != std::string::npos) {
        p.environment.emplace(text.substr(0, eq), text.substr(eq + 1));
      }
    }
    FreeEnvironmentStringsW(block);
  }
  if (auto profile = p.env_nonempty("USERPROFILE")) {
    p.home = std::filesystem::path(widen(*profile));
  } else {
    PWSTR folder = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder))) {
      p.home = std::filesystem::path(folder);
    }
    CoTaskMemFree(folder);  // asked for even when the call failed
  }
  return p;
}

bool use_utf8_text() noexcept {
  SetConsoleOutputCP(CP_UTF8);
  // Only the character conversions: a whole ".UTF-8" locale would also bring the user's
  // decimal comma into number formatting.
  return std::setlocale(LC_CTYPE, ".UTF-8") != nullptr;
}

std::vector<std::string> program_arguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) throw std::bad_alloc();
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(narrow(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace talvex
