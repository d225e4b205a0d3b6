#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace talvex {

namespace fs = std::filesystem;

// Paths and the UTF-8 text every name is in this program (a chat's name, an argument, a path
// typed in the window, the words of a message). A Windows path is UTF-16, and the narrow
// std::filesystem conversions (fs::path(std::string), path::string()) go through the C runtime's
// code page, which is never UTF-8 under MSVCRT: there they turn "é" into two Latin-1 letters and
// throw on a character the code page lacks. So text becomes a path, and a path text, through
// these alone; ASCII literals may still be used as paths. On Windows invalid UTF-8 (and an
// unpaired surrogate in a path) becomes U+FFFD; elsewhere the bytes stay as they are. Never
// throw but for memory.
fs::path utf8_path(std::string_view text);
std::string path_text(const fs::path& path);
// As path_text, with "/" between the components on every system.
std::string generic_path_text(const fs::path& path);
// `path` with `ending` (UTF-8: "-wal", ".talvex-partial-…") added to its last name.
fs::path with_ending(const fs::path& path, std::string_view ending);

}  // namespace talvex
