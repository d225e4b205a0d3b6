#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace talvex {

// Conversions between UTF-8 and the UTF-16 of the Windows API; built on Windows only. Invalid
// sequences become U+FFFD, as the system's own converter does.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The "\\?\" form of a path for the wide calls, which then take it past MAX_PATH (260
// characters) whether or not the system lets long paths through: made absolute, with "\"
// between the components and "." and ".." resolved ("\\?\" turns that off); a share becomes
// "\\?\UNC\server\share\..." with its components as they are. A path already in that form,
// or one that cannot be made absolute, is returned as it is.
std::wstring long_form(const std::filesystem::path& path);

}  // namespace talvex
