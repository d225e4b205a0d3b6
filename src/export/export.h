#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "export/chat_pages.h"
#include "platform/datetime.h"
#include "platform/errors.h"
#include "platform/progress.h"
#include "reading/records.h"
#include "sources/source.h"

namespace talvex {

class ChatReader;
class PagePrinter;

// How far an export run has got. The totals are known when it starts; the rest grows.
struct ExportCounts {
  std::size_t chats = 0;            // chats finished
  std::size_t chats_total = 0;      // chats selected
  std::int64_t messages = 0;        // message records written so far
  std::int64_t messages_total = 0;  // the selected chats' counts in the chat list
  // Distinct files written into the chats' media folders: copied media and contact cards.
  std::int64_t media_files = 0;
  std::int64_t media_bytes = 0;    // their sizes
  std::int64_t media_missing = 0;  // media files that messages name and the source lacks
};

// "1 chat, 12 messages, 5 media files", with ", 2 media files not in the backup" after it
// when some were missing; the one wording of an export's totals.
std::string counts_text(const ExportCounts& counts);

// How many messages an export writes between two reports of its counts.
inline constexpr std::int64_t COUNTS_EVERY = 500;

// The number of chats an export writes at once unless told: this computer's cores, at most 8
// (more threads gain little against one disk and add a connection each).
std::size_t default_jobs();

// With more than one job, a chat of at least this many messages may be read on one thread while
// its pages, its CSV files and its JSON file are each written on a thread of their own: when it
// is the only chat of the run, or when it holds at least a job's share of the messages left.
inline constexpr std::int64_t FAN_OUT_MESSAGES = 4096;

// The key of the progress reports of a part of a chat's pages going to PDF. Their values: "n"
// and "of", the chat's number and the number of chats (as in "exporting_chat"), "chat" its
// name, "part" and "parts" the part's number and the number of the chat's parts.
inline constexpr std::string_view PRINTING_PDF = "printing_pdf";

// The options of one export run.
struct ExportOptions {
  std::filesystem::path out_dir;  // the export folder is created inside it
  bool include_media = true;      // copy media files and write contact cards
  bool include_archived = true;
  bool html = true;
  bool csv = true;
  bool json = false;  // messages.json per chat and export.json (see json.h)
  // The chats to export by `pk`; absent means every chat of the list.
  std::optional<std::set<std::int64_t>> chat_pks;
  // The folders of the source being exported (source_folders); out_dir may be neither one of
  // them nor inside one.
  std::vector<std::filesystem::path> source_folders;
  // Texts and contact cards longer than this many bytes are exported cut, with a note.
  std::size_t text_cap = TEXT_CAP;
  // The IANA zone the times are shown in ("Europe/London"); empty for this computer's zone.
  std::string timezone;
  // The most messages on one page of a chat; more go on further pages.
  std::int64_t page_messages = PAGE_MESSAGES;
  Lang lang = Lang::en;  // the language of the pages
  // How many chats are written at the same time, each on a thread of its own with its own
  // connection to the working copy; 1 writes them one after another on the caller's thread.
  // With more than one, a long chat's files may also be written on threads of their own (see
  // FAN_OUT_MESSAGES). The files are the same whatever the number. The front ends pass
  // default_jobs().
  std::size_t jobs = 1;
  // With html: prints each chat's pages to one PDF file beside them (print_chat_pdf) once they
  // are written, on the run's thread, reporting each part as it begins (PRINTING_PDF) and
  // noticing a cancel between parts; must outlive the run. Null: no PDF.
  PagePrinter* printer = nullptr;
  // An existing folder for the files the run needs only while it runs (the printed parts of a
  // chat's PDF before they are joined), which the caller deletes on every way out;
  // SourceSession gives its working folder. Empty: a folder of the run's own in the system's
  // temporary folder.
  std::filesystem::path scratch;
  // Called on the run's thread when it starts, after every COUNTS_EVERY messages (with jobs > 1:
  // whenever COUNTS_EVERY more have been read, by any thread), between chats and once when it
  // completes; may be empty.
  std::function<void(const ExportCounts&)> on_counts;
};

// Throws UserError when `out_dir` is one of `source_folders` or lies inside one (after
// following links and "..", on the paths as they are spelled: letter case is not folded).
void refuse_export_into_source(const std::filesystem::path& out_dir,
                               const std::vector<std::filesystem::path>& source_folders);

// The folders of `source` that an export must stay out of, those that the phone's or the
// computer's own software keeps: the backup folder; the Mac app's container; an Android app
// folder whose databases lie in its "Databases"/"databases" folder, and the folder holding its
// "Media"; the folder of a loose store that has its "Message" folder beside it. A database that
// was merely saved somewhere (a ChatStorage.sqlite or msgstore.db on the Desktop) protects no
// folder, so that the Desktop stays a place to export to. Reads the disk for "Media".
std::vector<std::filesystem::path> source_folders(const Source& source);

// The note inside an export folder that is not whole: written when the run starts, removed
// when it completes, rewritten with the reason when it is cancelled or fails.
inline constexpr std::string_view INCOMPLETE_NOTE = "INCOMPLETE.txt";
// Added to the name of the folder of a run that was cancelled or failed.
inline constexpr std::string_view INCOMPLETE_SUFFIX = " (incomplete)";

// The run was stopped by its cancel predicate before a chat. The message names `folder`, where
// the unfinished export was left, when there is one.
class ExportCancelled : public UserError {
 public:
  explicit ExportCancelled(const std::filesystem::path& folder = {});
  // Where the unfinished export was left; empty when none.
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

// "Talvex <year>-<month>-<day> <hour>.<minute>" for a local time.
std::string export_name(const DateTime& now);

// Writes one export folder for the selected chats of `chats` (reader.chats(), folders assigned),
// read through `reader` and with media found through its data, into opts.out_dir and returns its
// path. The folder is new: export_name, or, when that name is taken by anything (also by a run in
// another process at the same moment), "<export_name> (2)", "(3)" and onwards. Messages are read
// and written one at a time, so memory does not grow with a chat's length. Every file appears
// under its name only once whole (until then it has a ".talvex-partial-…" name); the folder holds
// INCOMPLETE_NOTE until the run completes. With opts.jobs > 1 the chats are written by that many
// threads, each with a reader of its own (ChatReader::another on another connection to the same
// working copy, media found through the reader's resolver, which they share); the files
// shared by all chats are written in chat order by the caller's thread, so every byte is as with
// one job; a long chat (FAN_OUT_MESSAGES) is read on one thread while its files are written on
// others, through a fixed number of batches of messages, so memory stays bounded. A failure on any
// thread ends the run as a failure here does; no thread outlives the call. Times are shown in
// opts.timezone (UserError before anything is written when the zone is unknown). Reports progress
// before each chat and each part printed to PDF, the fraction never going back, and asks
// `cancelled` before each chat and every COUNTS_EVERY messages, on the caller's thread, and
// between the blocks of a media copy of more than one block (COPY_STOP_BLOCK) that the caller's
// thread makes (one job, or a single chat); a copy on another thread stops between its blocks
// once the caller's thread has heard the cancel, and leaves no part of the file. The last
// progress message is "Done: <counts_text>.". Throws UserError before it writes anything when
// refuse_export_into_source refuses opts.out_dir; ExportCancelled, std::system_error for the file
// system and DatabaseError for the database. Once the folder exists, a run that stops that way
// leaves what it wrote in the folder renamed with INCOMPLETE_SUFFIX (a number added when that name
// is taken), the note saying why, and the error's message ends by naming that folder.
std::filesystem::path export_chats(ChatReader& reader, const std::vector<Chat>& chats,
                                   const ExportOptions& opts, const std::string& source_label,
                                   const Progress& progress = {},
                                   const CancelCheck& cancelled = {});

}  // namespace talvex
