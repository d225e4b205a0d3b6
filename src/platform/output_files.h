#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace talvex {

// Files that appear under their names only once they are whole: what an export writes, so that
// an interrupted run leaves partial files under names that say so, never a cut-off file under
// the name of a finished one.

// The line break of text files on this system: "\n", or "\r\n" on Windows. Per system.
extern const std::string_view TEXT_LINE_BREAK;
// The line break of web pages on every system: browsers read any, and one export is then the same
// bytes wherever it was made.
inline constexpr std::string_view PAGE_LINE_BREAK = "\n";

// A path beside `final_path` (partial_path, like PendingFile's) for a file
// that some other writer makes (a copy, a CSV writer); commit() renames it to the final name,
// replacing what had that name. Destroyed before commit(), it deletes whatever lies at the
// temporary path. commit() throws std::filesystem::filesystem_error.
class PartialPath {
 public:
  explicit PartialPath(fs::path final_path);
  ~PartialPath();
  PartialPath(const PartialPath&) = delete;
  PartialPath& operator=(const PartialPath&) = delete;

  const fs::path& path() const { return temp_; }
  void commit();

 private:
  fs::path final_;
  fs::path temp_;
  bool committed_ = false;
};

// UTF-8 text written piece by piece into a PendingFile, every line feed written as
// `line_break`. Throws std::system_error as PendingFile does.
class PendingTextFile {
 public:
  // With a WriteBehind, as PendingFile has one.
  explicit PendingTextFile(fs::path final_path, std::string_view line_break = TEXT_LINE_BREAK,
                           WriteBehind* behind = nullptr)
      : file_(std::move(final_path), FileAccess::everyone_reads, behind),
        line_break_(line_break) {}

  void write(std::string_view text);
  // write(text), leaving `text` empty; its buffer may be taken as PendingFile::hand takes it.
  void hand(std::string& text);
  // Appends the text file `from` as write() would write its contents; `keep` is held as long as
  // PendingFile::append_file holds it.
  void append_file(const fs::path& from, std::shared_ptr<const void> keep = nullptr);
  // Closes the file and gives it its final name.
  void commit() { file_.commit(); }

 private:
  PendingFile file_;
  std::string_view line_break_;  // a static string
  std::string converted_;  // reused between writes where line breaks need converting
};

// Writes the whole `text` to `path` through a PendingTextFile with `line_break`.
void write_whole_text_file(const fs::path& path, std::string_view text,
                           std::string_view line_break = TEXT_LINE_BREAK);

}  // namespace talvex
