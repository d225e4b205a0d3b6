/*
 * Converts text by asking the system's converter twice, first for the size and then for the
 * characters, and puts shares and paths made absolute into the form that the wide calls take at
 * full length.
 */
#include <windows.h>

#include <algorithm>

#include "platform/wide.h"

namespace talvex {

std::wstring widen(std::string_view utf8) {
  // The converter rejects a length of 0, so empty text is answered before it is asked.
  if (utf8.empty()) return {};
  int size = static_cast<int>(utf8.size());
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int size = static_cast<int>(utf16.size());
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring long_form(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) return text;
  // std::filesystem takes "\\server" for a folder and would fold the two separators into one.
  if (text.starts_with(L"\\\\") || text.starts_with(L"//")) {
    // "//srv/a/b" loses its first two characters here and ends as "\\?\UNC\srv\a\b".
    std::wstring share = text.substr(2);
    std::replace(share.begin(), share.end(), L'/', L'\\');
    return L"\\\\?\\UNC\\" + share;
  }
  std::error_code ec;
  const std::wstring full = std::filesystem::absolute(path, ec).lexically_normal().native();
  // A drive's root such as "C:\" has three characters, so a shorter result is no full path to put
  // the prefix on.
  if (ec || full.size() < 3) return text;
  return L"\\\\?\\" + full;
}

}  // namespace talvex
