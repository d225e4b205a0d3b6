/*
 * Ties opened data, its reader and the chat list to one working folder, in the order open,
 * read_chats, export_chats.
 */
#include "export/source_session.h"

#include <stdexcept>

#include "opening/open_source.h"

namespace talvex {

// The members, the folder among them, are destroyed only after this body has run.
SourceSession::~SourceSession() {
  reader_.reset();
  if (data_) data_->close();
}

void SourceSession::open(const Source& source, const std::optional<std::string>& secret,
                         const Progress& progress, const CancelCheck& stop) {
  if (data_) throw std::logic_error("the session is already open");
  data_.emplace(open_source(source, secret, work_.path(), progress, stop));
  try {
    reader_ = open_reader(*data_);
  } catch (...) {
    // Emptying `data_` lets open() be called again after a failure.
    data_->close();
    data_.reset();
    throw;
  }
  source_ = source;
}

const std::vector<Chat>& SourceSession::read_chats() {
  chats_ = reader_->chats();
  // Kept for the session's life: one record per chat, not the room the list grew into.
  chats_.shrink_to_fit();
  return chats_;
}

ExportResult SourceSession::export_chats(ExportOptions opts, const Progress& progress,
                                         const CancelCheck& cancelled) {
  // The export takes the list as last read, which is empty before read_chats().
  opts.source_folders = source_folders(*source_);
  opts.scratch = work_.path();
  ExportResult result;
  // The caller's callback moves into the new one before the assignment replaces it.
  opts.on_counts = [&result, heard = std::move(opts.on_counts)](const ExportCounts& counts) {
    result.counts = counts;
    if (heard) heard(counts);
  };
  result.folder =
      talvex::export_chats(*reader_, chats_, opts, source_->label, progress, cancelled);
  return result;
}

}  // namespace talvex
