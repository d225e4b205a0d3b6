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
#include "sources/source.h"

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
  // The folders of the source being exported (source_folders); out_dir may be neither one of
  // them nor inside one.
  std::vector<std::filesystem::path> source_folders;
};

// The folders that hold `source` and that an export must stay out of: the backup folder, the
// Android app folder, the folder of a loose or the Mac app's database, and the media folder
// when the source names one.
std::vector<std::filesystem::path> source_folders(const Source& source);

// The run was stopped by its cancel predicate before a chat.
class ExportCancelled : public UserError {
 public:
  ExportCancelled() : UserError("Export cancelled.") {}
};

// "Talvex <year>-<month>-<day> <hour>.<minute>" for a local time.
std::string export_name(const DateTime& now);

// Writes one export folder for the selected chats of `chats` (the reader's list, folders
// assigned) into opts.out_dir and returns its path. The folder is new: export_name, or, when
// that name is taken by anything (also by a run in another process at the same moment),
// "<export_name> (2)", "(3)" and onwards. Reports progress and asks `cancelled` before each chat
// on the caller's thread. Throws UserError before it writes anything when opts.out_dir is one of
// opts.source_folders or lies inside one (after following links and "..", on the paths as they
// are spelled: letter case is not folded); ExportCancelled, std::system_error for the file
// system and DatabaseError for the database; what was written so far stays on disk.
std::filesystem::path export_chats(WhatsAppData& data, const std::vector<Chat>& chats,
                                   const ExportOptions& opts, const std::string& source_label,
                                   const Progress& progress = {},
                                   const CancelCheck& cancelled = {});

}  // namespace talvex
