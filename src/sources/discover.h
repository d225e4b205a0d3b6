#pragma once

#include <filesystem>
#include <iosfwd>
#include <vector>

#include "platform/platform.h"
#include "sources/source.h"

// Finding sources without being told where. Nothing is cached, nothing is written, no state is
// kept: every call looks again, and calls from several threads at once are safe.

namespace talvex {

// The folders that hold one sub-folder per iPhone backup on this kind of computer, in their
// fixed order, keeping only those that exist: on macOS the user's MobileSync backup folder; on
// Windows the iTunes folders under APPDATA, the Apple Devices folder under the home folder and
// the store apps' folders under LOCALAPPDATA's "Packages" ("AppleInc.*" entries); elsewhere none.
std::vector<std::filesystem::path> backup_roots(const Platform& platform);

// Every source found: the Mac app's live stores first ("whatsapp", then "business"), then the
// backups of the backup roots and the captures in the default output folder's capture folder,
// newest first with undated ones last (a stable order otherwise: roots in order, names sorted).
// Places that are missing or whose listing is refused are left out; never throws for them.
// Backups that recognition refuses (their `refusal` is set) are in the list too, so that the
// caller can say why it skips them.
std::vector<Source> discover_sources(const Platform& platform);

// The listing action's output for `sources`: two lines per source ("- <label>", or
// "- Skipped: <refusal>" for a refused one, then four blanks and the path), or the one
// "Nothing found." line when the list is empty.
void print_source_list(std::ostream& out, const std::vector<Source>& sources);

}  // namespace talvex
