#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace talvex {

namespace fs = std::filesystem;

// The one rule for names that a source or a phone hands us and that must stay inside a folder
// (media paths of a chat database, file IDs of a backup, file names of the capture stream).
//
// The relative path a name stands for, or absent when it could reach outside the folder:
// empty, absolute (a leading "/" or "\"), a ".." component, a colon in any component (a drive,
// or an alternate stream on Windows) or a NUL byte. "/" and "\" both separate components for
// this check everywhere, so one source is judged alike on every system; the path returned is
// split as this system splits names (on POSIX "a\b" stays one name). Empty and "." components
// are dropped; a name of nothing else is absent. The name is UTF-8. Never throws.
std::optional<fs::path> contained_relative_path(std::string_view name);

// `root` with every link in it resolved, computed once per source so that the folder the user
// named may itself be a link (or lie below one) while nothing below it may. A root that does not
// exist yet is made absolute and normal instead. Never throws.
fs::path resolved_root(const fs::path& root) noexcept;

// Is this entry itself a link (not followed)? On Windows every name-surrogate reparse point
// (symbolic links, junctions, mount points) counts; placeholders of cloud storage and
// deduplicated files do not, as they hold the file itself. False when the entry does not exist.
// Never throws. Per system.
bool is_link_entry(const fs::path& path) noexcept;

// `root / name` when the name passes contained_relative_path and no existing component below
// `root` is a link, so that writing or reading there cannot leave `root`; the components need
// not exist. `root` should come from resolved_root. Never throws.
std::optional<fs::path> contained_path(const fs::path& root, std::string_view name);

// As contained_path, and the path names an existing regular file: what a media lookup finds. A
// link anywhere below `root`, the file itself included, is absent like a missing file; hard
// links are ordinary files. The caller that opens the file still opens it without following a
// link (copy_file_with_times does), so a link planted after this check is refused too. Never
// throws.
std::optional<fs::path> contained_file(const fs::path& root, std::string_view name);

}  // namespace talvex
