#pragma once

#include <string>
#include <string_view>

namespace talvex {

// Conversions between UTF-8 and the UTF-16 of the Windows API; built on Windows only. Invalid
// sequences become U+FFFD, as the system's own converter does.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace talvex
