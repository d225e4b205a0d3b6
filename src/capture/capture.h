#pragma once

#include <filesystem>

#include "platform/progress.h"
#include "sources/source.h"

namespace talvex {

// Runs a backup of the iPhone on USB into `destination` (the output folder joined with
// "WhatsApp iPhone capture"), keeping on disk only the messenger's files, and returns the
// finished backup folder as a "backup" source. Reports progress and asks `cancelled` on the
// caller's thread. Throws UserError with a message for the user on every expected failure
// (no iPhone, not trusted, cancelled, the backup stopped).
Source capture_from_iphone(const std::filesystem::path& destination, const Progress& progress = {},
                           const CancelCheck& cancelled = {});

}  // namespace talvex
