#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/file_copy.h"

namespace talvex {

namespace {

// At the descriptors' offsets where `in_at` and `out_at` are null, else at theirs, which move on.
off_t copy_file_ranges(int in, loff_t* in_at, int out, loff_t* out_at, off_t size) {
  off_t left = size;
  while (left > 0) {
    ssize_t n = ::copy_file_range(in, in_at, out, out_at, static_cast<size_t>(left), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Not offered between these file systems.
      if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) break;
      throw std::system_error(errno, std::generic_category());
    }
    if (n == 0) break;  // the file shrank while we copied it
    left -= n;
  }
  return size - left;
}

}  // namespace

off_t copy_in_kernel(int in, int out, off_t size) {
  return copy_file_ranges(in, nullptr, out, nullptr, size);
}

off_t copy_in_kernel_at(int in, off_t in_at, int out, off_t out_at, off_t size) {
  loff_t from = in_at;
  loff_t to = out_at;
  return copy_file_ranges(in, &from, out, &to, size);
}

bool clone_contents(int in, int out) { return ::ioctl(out, FICLONE, in) == 0; }

void file_times(const struct stat& st, struct timespec times[2]) {
  times[0] = st.st_atim;
  times[1] = st.st_mtim;
}

}  // namespace talvex
