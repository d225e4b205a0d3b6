#include "platform/output_files.h"

#include <system_error>

namespace talvex {

PartialPath::PartialPath(fs::path final_path)
    : final_(std::move(final_path)), temp_(partial_path(final_)) {}

PartialPath::~PartialPath() {
  if (committed_) return;
  std::error_code ignored;
  fs::remove(temp_, ignored);
}

void PartialPath::commit() {
  fs::rename(temp_, final_);
  committed_ = true;
}

void PendingTextFile::write(std::string_view text) {
  if (line_break_ == "\n") {
    file_.write(text.data(), text.size());
    return;
  }
  converted_.clear();
  for (char c : text) {
    if (c == '\n')
      converted_ += line_break_;
    else
      converted_ += c;
  }
  file_.write(converted_.data(), converted_.size());
}

void write_whole_text_file(const fs::path& path, std::string_view text,
                           std::string_view line_break) {
  PendingTextFile file(path, line_break);
  file.write(text);
  file.commit();
}

}  // namespace talvex
