#include "platform/files.h"

#include <algorithm>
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

// The file under its temporary name, on whichever thread writes it; deleted with the last
// holder unless it was committed.
struct PendingFile::Open {
  Open(fs::path final_path, FileAccess access) : final(std::move(final_path)) {
    temp = partial_path(final);
    // Streams create files with every permission the umask leaves; the file is made first with
    // ours, and exclusively, so that nothing planted under the temporary name is written through.
    create_new_file(temp, access);
    errno = 0;
    out.open(temp, std::ios::binary | std::ios::trunc);
    if (!out) fail("cannot create");
  }
  ~Open() {
    if (committed) return;
    out.close();
    std::error_code ignored;
    fs::remove(temp, ignored);
  }
  void write(const void* data, std::size_t size) {
    errno = 0;
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) fail("cannot write");
  }
  void flush() {
    errno = 0;
    out.flush();
    if (!out) fail("cannot write");
  }
  void close() {
    errno = 0;
    out.close();
    if (!out) fail("cannot write");
  }
  void append_file(const fs::path& from, std::uintmax_t skip) {
    // What the stream holds goes first; the stream then writes on after what was appended.
    flush();
    append_file_contents(from, temp, skip);
    out.seekp(0, std::ios::end);
    if (!out) fail("cannot write");
  }
  void commit() {
    errno = 0;
    out.close();
    // Buffered bytes reach the disk only now; a full disk shows here.
    if (!out) fail("cannot write");
    fs::rename(temp, final);
    committed = true;
  }
  [[noreturn]] void fail(const char* what) const {
    // The stream keeps no error of its own; what the system said is in errno.
    throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(),
                            std::string(what) + " " + path_text(temp));
  }

  fs::path final;
  fs::path temp;
  std::ofstream out;
  bool committed = false;
};

PendingFile::PendingFile(fs::path final_path, FileAccess access, WriteBehind* behind)
    : file_(std::make_shared<Open>(std::move(final_path), access)), behind_(behind) {}

// Uncommitted, the file goes with the last holder: this object or the work queued for it.
PendingFile::~PendingFile() = default;

const fs::path& PendingFile::temp_path() const { return file_->temp; }

void PendingFile::queue_piece(std::string bytes) {
  // The buffer's room is what waits in memory, whatever part of it the bytes fill. Flushed with
  // every piece, so that a file appended from this one has all of it by then.
  const std::size_t room = bytes.capacity();
  behind_->queue(room, [file = file_, bytes = std::move(bytes), behind = behind_]() mutable {
    file->write(bytes.data(), bytes.size());
    file->flush();
    behind->give_back(std::move(bytes));
  });
}

// The gathering buffer goes with its bytes and the next one is taken only when bytes come: a
// file that waits idle (a long chat's earlier parts, until its pages are written) then holds
// no buffer, however many such files there are.
void PendingFile::send() {
  if (gathered_.empty()) return;
  if (gathered_.size() < PENDING_PIECE / 8) {
    // A few bytes before a copy or a close (a page's head and foot around its body) would hold
    // a whole buffer's room in the queue: they go in a string of their own size instead.
    queue_piece(std::string(gathered_));
    behind_->give_back(std::move(gathered_));
  } else {
    queue_piece(std::move(gathered_));
  }
  gathered_ = std::string();
}

void PendingFile::hand(std::string& bytes) {
  // A small piece is gathered with the others rather than queued alone.
  if (!behind_ || bytes.size() < PENDING_PIECE / 4) {
    write(bytes.data(), bytes.size());
    bytes.clear();
    return;
  }
  send();
  queue_piece(std::move(bytes));
  bytes = behind_->take_buffer();
}

void PendingFile::write(const void* data, std::size_t size) {
  if (!behind_) {
    file_->write(data, size);
    return;
  }
  // Every piece fills one buffer, a large write going over several: the buffers stay of one
  // size and are taken again from those the writer gives back.
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    if (gathered_.capacity() < PENDING_PIECE) {
      if (gathered_.empty()) gathered_ = behind_->take_buffer();
      gathered_.reserve(PENDING_PIECE);
    }
    const std::size_t taken = std::min(size, PENDING_PIECE - gathered_.size());
    gathered_.append(bytes, taken);
    bytes += taken;
    size -= taken;
    if (gathered_.size() == PENDING_PIECE) send();
  }
}

void PendingFile::append_file(const fs::path& from, std::shared_ptr<const void> keep,
                              std::uintmax_t skip) {
  if (!behind_) {
    file_->append_file(from, skip);
    return;
  }
  send();
  behind_->queue(0, [file = file_, from, keep = std::move(keep), skip] {
    file->append_file(from, skip);
  });
}

void PendingFile::flush() {
  if (behind_)
    send();
  else
    file_->flush();
}

void PendingFile::end_with(void (*last)(Open&)) {
  if (!behind_) {
    last(*file_);
    return;
  }
  send();
  behind_->queue(0, [file = file_, last] { last(*file); });
}

void PendingFile::close() {
  end_with([](Open& file) { file.close(); });
}

void PendingFile::commit() {
  end_with([](Open& file) { file.commit(); });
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
