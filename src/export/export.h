#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/errors.h"
#include "platform/progress.h"
#include "reading/records.h"

namespace talvex {

struct WhatsAppData;

// The options of one export run.
struct ExportOptions {
  std::filesystem::path out_dir;  // the export folder is created inside it
  bool include_media = true;      // copy media files and write contact cards
  bool include_archived = true;
  bool html = true;
  bool csv = true;
  // The chats to export by `pk`; absent means every chat of the list.
  std::optional<std::set<std::int64_t>> chat_pks;
};

// The run was stopped by its cancel predicate before a chat.
class ExportCancelled : public UserError {
 public:
  ExportCancelled() : UserError("Export cancelled.") {}
};

// "Talvex <year>-<month>-<day> <hour>.<minute>" for a local time.
std::string export_name(const DateTime& now);

// Writes one export folder for the selected chats of `chats` (the reader's list, folders
// assigned) into opts.out_dir and returns its path. Reports progress and asks `cancelled`
// before each chat on the caller's thread. Throws ExportCancelled, std::system_error for the
// file system and DatabaseError for the database; what was written so far stays on disk.
std::filesystem::path export_chats(WhatsAppData& data, const std::vector<Chat>& chats,
                                   const ExportOptions& opts, const std::string& source_label,
                                   const Progress& progress = {},
                                   const CancelCheck& cancelled = {});

}  // namespace talvex
