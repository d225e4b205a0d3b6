#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/file_copy.h"
#include "platform/files.h"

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
    copy_bytes(in.fd, out.fd, st.st_size, from, stop);
  } catch (const Stopped&) {
    ::unlink(to.c_str());
    throw;
  }
  struct timespec times[2];
  file_times(st, times);
  if (::futimens(out.fd, times) != 0) fail("cannot set the times of", to);
}

void append_file_contents(const fs::path& from, const fs::path& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) fail("cannot open", from);
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) fail("cannot read", from);
  // Not O_APPEND: the kernel's copy refuses a target opened so.
  Fd out(::open(to.c_str(), O_WRONLY | O_CLOEXEC));
  if (out.fd < 0 || ::lseek(out.fd, 0, SEEK_END) < 0) fail("cannot write", to);
  copy_bytes(in.fd, out.fd, st.st_size, from, {});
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
