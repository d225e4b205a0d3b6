#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file_copy.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace talvex {
namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// Closes a descriptor on every way out.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Copies what the kernel can of `size` bytes a block at a time, asking `stop` before each.
void copy_blocks_in_kernel(int in, int out, off_t size, const fs::path& from,
                           const CancelCheck& stop) {
  constexpr auto BLOCK = static_cast<off_t>(COPY_STOP_BLOCK);
  for (off_t left = size; left > 0;) {
    stop_if_asked(stop, "copying " + from.string());
    const off_t block = std::min(left, BLOCK);
    off_t copied = 0;
    try {
      copied = copy_in_kernel(in, out, block);
    } catch (const std::system_error& e) {
      throw std::system_error(e.code(), "cannot copy " + from.string());
    }
    if (copied < block) return;
    left -= copied;
  }
}

// The pieces of a large copy, taken one after another by whichever thread is free.
class PieceCopy {
 public:
  // `ask` (may be empty, must not throw) is asked on the calling thread only, before each block
  // that thread reads.
  PieceCopy(int in, int out, off_t size, const CancelCheck& ask)
      : in_(in), out_(out), size_(size), ask_(ask) {}

  // Copies [0, size) unless the file turns out shorter; returns where the copy is whole up to
  // (size, or where a piece found the file's end). Throws std::system_error naming `from`, or
  // Stopped once `ask` answered true.
  off_t run(const fs::path& from) {
    std::vector<std::thread> helpers;
    try {
      for (std::size_t i = 1; i < COPY_THREADS; ++i) helpers.emplace_back([this] { work(false); });
    } catch (const std::system_error&) {
      // The system would start no more: fewer threads take the same pieces.
    }
    work(true);
    for (std::thread& helper : helpers) helper.join();
    return_free_memory();  // the helper's buffer
    if (error_) {
      errno = error_;
      fail(failed_writing_ ? "cannot write copy of" : "cannot read", from);
    }
    if (asked_to_stop_) throw Stopped("copying " + from.string());
    return whole_to_;
  }

 private:
  // The writes into one file take turns in the kernel; two threads reading side by side copied
  // as fast as three or four, and more threads only add ones that may wait their turn for a core
  // while the others are done.
  static constexpr std::size_t COPY_THREADS = 2;
  static constexpr off_t PIECE_BYTES = off_t{8} << 20;

  void work(bool asking) noexcept {
    std::vector<char> buffer(COPY_STOP_BLOCK);
    for (;;) {
      const off_t at = next_.fetch_add(PIECE_BYTES);
      if (at >= size_ || stop_.load()) return;
      copy_piece(at, std::min(at + PIECE_BYTES, size_), buffer, asking);
    }
  }

  void copy_piece(off_t at, off_t end, std::vector<char>& buffer, bool asking) noexcept {
    while (at < end) {
      if (asking && ask_ && ask_()) {
        asked_to_stop_ = true;
        stop_ = true;
        return;
      }
      const ssize_t n = ::pread(
          in_, buffer.data(),
          static_cast<std::size_t>(std::min<off_t>(end - at, static_cast<off_t>(buffer.size()))),
          at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n == 0 ? found_end(at) : failed(errno, false);
      for (ssize_t done = 0; done < n;) {
        const ssize_t w =
            ::pwrite(out_, buffer.data() + done, static_cast<std::size_t>(n - done), at + done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return failed(errno, true);
        done += w;
      }
      at += n;
    }
  }

  // The file shrank while it was copied: the copy is whole up to the first end found.
  void found_end(off_t at) {
    const std::lock_guard<std::mutex> held(lock_);
    whole_to_ = std::min(whole_to_, at);
  }

  void failed(int error, bool writing) {
    const std::lock_guard<std::mutex> held(lock_);
    stop_ = true;
    if (error_) return;
    error_ = error;
    failed_writing_ = writing;
  }

  const int in_, out_;
  const off_t size_;
  const CancelCheck& ask_;
  bool asked_to_stop_ = false;  // only the calling thread's
  std::atomic<off_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex lock_;  // guards what follows
  off_t whole_to_ = size_;
  int error_ = 0;
  bool failed_writing_ = false;
};

// Leaves both offsets at `at`, where the copy goes on by reading and writing.
void seek_both(int in, int out, off_t at, const fs::path& from) {
  if (::lseek(out, at, SEEK_SET) < 0) fail("cannot write copy of", from);
  if (::lseek(in, at, SEEK_SET) < 0) fail("cannot read", from);
}

// As seek_both, with `out` cut at `at`.
void continue_at(int in, int out, off_t at, const fs::path& from) {
  if (::ftruncate(out, at) != 0) fail("cannot write copy of", from);
  seek_both(in, out, at, from);
}

// Reads and writes the rest of `in` to `out`, asking `stop` after each COPY_STOP_BLOCK.
void read_and_write(int in, int out, const fs::path& from, const CancelCheck& stop) {
  char buffer[1 << 16];
  for (std::size_t since_asked = 0;;) {
    if (since_asked >= COPY_STOP_BLOCK) {
      stop_if_asked(stop, "copying " + from.string());
      since_asked = 0;
    }
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read", from);
    }
    if (n == 0) return;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        fail("cannot write copy of", from);
      }
      done += w;
    }
    since_asked += static_cast<std::size_t>(n);
  }
}

void copy_bytes(int in, int out, off_t size, const fs::path& from, const CancelCheck& stop) {
  copy_blocks_in_kernel(in, out, size, from, stop);
  read_and_write(in, out, from, stop);
  stop_if_asked(stop, "copying " + from.string());
}

// The whole of `in` into the empty `out`: what the file grew by after its size was taken is
// read and written after the rest.
void copy_whole(int in, int out, off_t size, const fs::path& from, const CancelCheck& stop) {
  if (static_cast<std::uintmax_t>(size) < LARGE_COPY_BYTES)
    return copy_bytes(in, out, size, from, stop);
  stop_if_asked(stop, "copying " + from.string());
  if (clone_contents(in, out)) {
    // Not cut at its size: a file system that clones zeroes the tail of the last block even
    // when the size stays, which gives that block a copy of its own.
    struct stat st {};
    if (::fstat(out, &st) != 0) fail("cannot write copy of", from);
    seek_both(in, out, st.st_size, from);
  } else {
    // The kernel's copy of a file it cannot clone runs on one thread.
    continue_at(in, out, PieceCopy(in, out, size, stop).run(from), from);
  }
  read_and_write(in, out, from, stop);
  stop_if_asked(stop, "copying " + from.string());
}

mode_t mode_of(FileAccess access) { return access == FileAccess::owner_only ? 0600 : 0644; }

// The kernel applies the umask to the mode given here; nothing narrows or widens it later.
int create_exclusive(const fs::path& path, FileAccess access) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                mode_of(access));
}

// Replacing a file by truncating it would keep its mode and write through a link under its
// name; the old entry goes first and the new file is made afresh.
int create_replacing(const fs::path& path, FileAccess access) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail("cannot replace", path);
  int fd = create_exclusive(path, access);
  if (fd < 0) fail("cannot create", path);
  return fd;
}

// A pipe or device planted under a media name would block or never end: the source is opened
// without waiting and must turn out a regular file.
int open_regular_source(const fs::path& from, struct stat& st) {
  int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) fail("cannot open", from);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    fail("cannot open as a file", from);
  }
  return fd;
}

void refuse_copy_onto_itself(const struct stat& source, const fs::path& from, const fs::path& to) {
  struct stat target {};
  if (::lstat(to.c_str(), &target) == 0 && target.st_dev == source.st_dev &&
      target.st_ino == source.st_ino) {
    errno = EINVAL;
    fail("cannot copy a file onto itself:", from);
  }
}

}  // namespace

void make_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && is_folder(path))) return;
  fail("cannot create folder", path);
}

bool make_new_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  if (errno == EEXIST) return false;
  fail("cannot create folder", path);
}

void create_new_file(const fs::path& path, FileAccess access) {
  Fd out(create_exclusive(path, access));
  if (out.fd < 0) fail("cannot create", path);
}

fs::path make_work_folder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "talvex-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create working folder in", base);
  return pattern;  // mkdtemp creates it with mode 0700
}

void write_text_file(const fs::path& path, const std::string& text) {
  Fd out(create_replacing(path, FileAccess::everyone_reads));
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::write(out.fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", path);
    }
    done += static_cast<std::size_t>(n);
  }
}

void copy_file_with_times(const fs::path& from, const fs::path& to, FileAccess access,
                          const CancelCheck& stop) {
  struct stat st {};
  Fd in(open_regular_source(from, st));
  refuse_copy_onto_itself(st, from, to);
  Fd out(create_replacing(to, access));
  try {
    copy_whole(in.fd, out.fd, st.st_size, from, stop);
  } catch (const Stopped&) {
    ::unlink(to.c_str());
    throw;
  }
  struct timespec times[2];
  file_times(st, times);
  if (::futimens(out.fd, times) != 0) fail("cannot set the times of", to);
}

void append_file_contents(const fs::path& from, const fs::path& to, std::uintmax_t skip) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) fail("cannot open", from);
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) fail("cannot read", from);
  const off_t from_at =
      static_cast<off_t>(std::min<std::uintmax_t>(skip, static_cast<std::uintmax_t>(st.st_size)));
  if (::lseek(in.fd, from_at, SEEK_SET) < 0) fail("cannot read", from);
  // Not O_APPEND: the kernel's copy refuses a target opened so.
  Fd out(::open(to.c_str(), O_WRONLY | O_CLOEXEC));
  if (out.fd < 0 || ::lseek(out.fd, 0, SEEK_END) < 0) fail("cannot write", to);
  copy_bytes(in.fd, out.fd, st.st_size - from_at, from, {});
}

void copy_range_into(const fs::path& from, std::uintmax_t from_at, std::uintmax_t size,
                     const fs::path& to, std::uintmax_t to_at) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) fail("cannot open", from);
  Fd out(::open(to.c_str(), O_WRONLY | O_CLOEXEC));
  if (out.fd < 0) fail("cannot write", to);
  auto in_at = static_cast<off_t>(from_at);
  auto out_at = static_cast<off_t>(to_at);
  auto left = static_cast<off_t>(size);
  try {
    const off_t copied = copy_in_kernel_at(in.fd, in_at, out.fd, out_at, left);
    in_at += copied;
    out_at += copied;
    left -= copied;
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "cannot copy " + from.string());
  }
  char buffer[1 << 16];
  while (left > 0) {
    const ssize_t n = ::pread(
        in.fd, buffer, static_cast<std::size_t>(std::min<off_t>(left, sizeof buffer)), in_at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot read", from);
    if (n == 0)
      throw std::system_error(EIO, std::generic_category(), "cannot read all of " + from.string());
    for (ssize_t done = 0; done < n;) {
      const ssize_t w =
          ::pwrite(out.fd, buffer + done, static_cast<std::size_t>(n - done), out_at + done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) fail("cannot write", to);
      done += w;
    }
    in_at += n;
    out_at += n;
    left -= n;
  }
}

void remove_tree(const fs::path& path) noexcept {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (!ec) return;
  // A folder without write access keeps its entries: give the owner write access throughout
  // and try again.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::error_code ignored;
    if (it->is_symlink(ignored)) continue;
    fs::perms wanted = it->is_directory(ignored) ? fs::perms::owner_all : fs::perms::owner_write;
    fs::permissions(it->path(), wanted, fs::perm_options::add, ignored);
  }
  std::error_code ignored;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path, ignored);
}

}  // namespace talvex
