/*
 * Builds commands and command lines as plain values; starting them is left to the callers.
 */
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

std::wstring windows_command_line(const std::vector<std::wstring>& argv) {
  std::wstring line;
  for (const std::wstring& arg : argv) {
    if (!line.empty()) line += L' ';
    // An empty argument must become "" or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += arg;
      continue;
    }
    line += L'"';
    // Backslashes are held back until the next character decides: two become five before a quote,
    // but stay two before a letter.
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      // Backslashes before a quote (the argument's own or the closing one) are doubled.
      line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
      backslashes = 0;
      line += c;
    }
    // A run at the end meets the closing quote; undoubled, its last backslash could escape it.
    line.append(2 * backslashes, L'\\');
    line += L'"';
  }
  return line;
}

}  // namespace talvex
