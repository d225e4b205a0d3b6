#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/export.h"
#include "opening/whatsapp_data.h"
#include "platform/files.h"
#include "platform/progress.h"
#include "reading/reader.h"
#include "reading/records.h"
#include "sources/source.h"

namespace talvex {

// A completed export: its folder and its totals.
struct ExportResult {
  std::filesystem::path folder;
  ExportCounts counts;
};

// One opened source as both front ends hold it: a working folder of its own, the data opened
// into it and the chat list read from it. The destructor closes the data before it deletes the
// folder the data lives in, on every way out. Not thread-safe: one thread at a time.
class SourceSession {
 public:
  // Creates a fresh, empty working folder. Throws std::system_error when it cannot.
  SourceSession() = default;
  ~SourceSession();
  SourceSession(const SourceSession&) = delete;
  SourceSession& operator=(const SourceSession&) = delete;

  const std::filesystem::path& work_path() const { return work_.path(); }

  // Opens `source` into the working folder with `secret` (password or key) as open_source does,
  // reporting through `progress`, and chooses its reader (open_reader). Throws what those throw,
  // and std::logic_error when the session is already open. A session whose opening failed stays
  // closed.
  void open(const Source& source, const std::optional<std::string>& secret,
            const Progress& progress);
  bool is_open() const { return reader_ != nullptr; }

  // Reads the chat list through the open data's reader and keeps it; returns it. REQUIRES:
  // is_open(). Throws what ChatReader::chats throws.
  const std::vector<Chat>& read_chats();
  // The list read_chats last read; empty before.
  const std::vector<Chat>& chats() const { return chats_; }
  // The source as it was opened. REQUIRES: is_open().
  const Source& source() const { return *source_; }

  // Exports the kept chat list of the open data as export_chats does with `opts`, whose
  // source_folders are set here from the opened source and whose scratch is the working folder
  // (its on_counts still hears every report). REQUIRES: is_open(). Throws what export_chats throws.
  ExportResult export_chats(ExportOptions opts, const Progress& progress = {},
                            const CancelCheck& cancelled = {});

 private:
  WorkFolder work_;  // declared first: it goes after the data inside it
  std::optional<Source> source_;
  std::optional<WhatsAppData> data_;
  std::unique_ptr<ChatReader> reader_;  // after data_: it reads through it
  std::vector<Chat> chats_;
};

}  // namespace talvex
