/*
 * Writes output under a temporary name that becomes the final one on commit, converting line feeds
 * in text on the way. When the line break is "\n", text, handed buffers and appended files go
 * straight to the PendingFile; otherwise they all pass through write(), which converts them in a
 * reused buffer.
 */
#include "platform/output_files.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "platform/path_text.h"

namespace talvex {

PartialPath::PartialPath(fs::path final_path)
    : final_(std::move(final_path)), temp_(partial_path(final_)) {}

PartialPath::~PartialPath() {
  if (committed_) return;
  std::error_code ignored;
  fs::remove(temp_, ignored);
}

void PartialPath::commit() {
  // If the rename throws, committed_ stays false and the destructor still deletes the temporary
  // file.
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

void PendingTextFile::hand(std::string& text) {
  if (line_break_ == "\n") {
    file_.hand(text);
    return;
  }
  write(text);
  text.clear();
}

void PendingTextFile::append_file(const fs::path& from, std::shared_ptr<const void> keep) {
  if (line_break_ == "\n") {
    file_.append_file(from, std::move(keep));
    return;
  }
  std::ifstream in(from, std::ios::binary);
  std::string chunk(std::size_t{1} << 20, '\0');
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    write(std::string_view(chunk.data(), static_cast<std::size_t>(in.gcount())));
  }
  // A failed open skips the loop without setting the end-of-file flag, so it throws here too.
  if (in.bad() || !in.eof())
    throw std::system_error(errno ? errno : EIO, std::generic_category(),
                            "cannot read " + path_text(from));
}

void write_whole_text_file(const fs::path& path, std::string_view text,
                           std::string_view line_break) {
  PendingTextFile file(path, line_break);
  file.write(text);
  file.commit();
}

}  // namespace talvex
