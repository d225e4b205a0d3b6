#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/phrase.h"
#include "sources/source.h"

// Checks of an export's target folder that can run before the source is opened, so that a
// target that cannot work is refused before any unlocking, decrypting or copying.

namespace talvex {

// Throws UserError when an export of `source` cannot go into `out_dir`: it lies inside one of
// the source's folders (refuse_export_into_source); it, or the nearest folder above it that
// exists, is not a folder or cannot be written in (tried by creating and removing an empty
// folder there); or, when `media_counts`, its file system's free space is clearly too small
// for the media (space_shortfall against media_estimate). Throws nothing else.
void check_export_target(const std::filesystem::path& out_dir, const Source& source,
                         bool media_counts);

// A rough, quick upper bound of the media bytes an export of `source` copies, without opening
// it: the total size of the files below the folder the source keeps its media in alone (an
// Android app's "Media", the "Message" folder beside an iPhone store). Absent when the source
// has no such folder (iPhone backups, whose files belong to many apps, and stores saved
// elsewhere). Stops adding once the total passes `enough`, so that it is then a lower bound.
std::optional<std::int64_t> media_estimate(const Source& source, std::int64_t enough);

// The message refusing `out_dir` when `free_bytes` is clearly too small for `media_bytes`: less
// than half of it, since a source's media folder also holds files that no message names.
// Absent otherwise.
std::optional<Phrase> space_shortfall(const std::filesystem::path& out_dir,
                                      std::int64_t media_bytes, std::int64_t free_bytes);

}  // namespace talvex
