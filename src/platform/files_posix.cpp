#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

void copy_bytes(int in, int out, off_t size, const fs::path& from) {
  try {
    copy_in_kernel(in, out, size);
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "cannot copy " + from.string());
  }
  char buffer[1 << 16];
  for (;;) {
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
  }
}

}  // namespace

fs::path make_work_folder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "talvex-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create working folder in", base);
  return pattern;  // mkdtemp creates it with mode 0700
}

void write_text_file(const fs::path& path, const std::string& text) {
  Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.fd < 0) fail("cannot create", path);
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::write(out.fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", path);
    }
    done += static_cast<std::size_t>(n);
  }
}

void copy_file_with_times(const fs::path& from, const fs::path& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) fail("cannot open", from);
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) fail("cannot read the attributes of", from);
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.fd < 0) fail("cannot create", to);
  copy_bytes(in.fd, out.fd, st.st_size, from);
  if (::fchmod(out.fd, st.st_mode & 07777) != 0) fail("cannot set the permissions of", to);
  struct timespec times[2];
  file_times(st, times);
  if (::futimens(out.fd, times) != 0) fail("cannot set the times of", to);
}

}  // namespace talvex
