#include "platform/files.h"

#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "platform/path_text.h"
#include "platform/text.h"

namespace talvex {

void WorkFolder::remove() {
  if (path_.empty()) return;
  remove_tree(path_);
  path_.clear();
}

void create_folders(const fs::path& path) {
  std::error_code ec;
  if (path.empty() || fs::is_directory(path, ec)) return;
  create_folders(path.parent_path());
  make_folder(path);
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

std::string fit_name(std::string_view head, std::string_view tail) {
  const std::size_t keep = tail.size() >= NAME_MAX_BYTES ? 0 : NAME_MAX_BYTES - tail.size();
  return std::string(cut_at_character(head, keep)) + std::string(tail);
}

fs::path partial_path(const fs::path& final_path) {
  // Seeded once per thread: opening the system's random source for every file took a fiftieth
  // of an export. The name need not be secret, as the file is made exclusively.
  thread_local std::mt19937_64 random(std::random_device{}());
  const std::string suffix = ".talvex-partial-" + std::to_string(random());
  return final_path.parent_path() / utf8_path(fit_name(path_text(final_path.filename()), suffix));
}

PendingFile::PendingFile(fs::path final_path, FileAccess access) : final_(std::move(final_path)) {
  temp_ = partial_path(final_);
  // Streams create files with every permission the umask leaves; the file is made first with
  // ours, and exclusively, so that nothing planted under the temporary name is written through.
  create_new_file(temp_, access);
  errno = 0;
  out_.open(temp_, std::ios::binary | std::ios::trunc);
  if (!out_) fail("cannot create");
}

PendingFile::~PendingFile() {
  if (committed_) return;
  out_.close();
  std::error_code ignored;
  fs::remove(temp_, ignored);
}

void PendingFile::write(const void* data, std::size_t size) {
  errno = 0;
  out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out_) fail("cannot write");
}

void PendingFile::append_file(const fs::path& from) {
  errno = 0;
  // What the stream holds goes first; the stream then writes on after what was appended.
  out_.flush();
  if (!out_) fail("cannot write");
  append_file_contents(from, temp_);
  out_.seekp(0, std::ios::end);
  if (!out_) fail("cannot write");
}

void PendingFile::commit() {
  errno = 0;
  out_.close();
  // Buffered bytes reach the disk only now; a full disk shows here.
  if (!out_) fail("cannot write");
  fs::rename(temp_, final_);
  committed_ = true;
}

void PendingFile::fail(const char* what) const {
  // The stream keeps no error of its own; what the system said is in errno.
  throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(),
                          std::string(what) + " " + path_text(temp_));
}

bool is_file(const fs::path& path) noexcept {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_folder(const fs::path& path) noexcept {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace talvex
