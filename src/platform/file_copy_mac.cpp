#include "platform/file_copy.h"

namespace talvex {

// macOS has no descriptor-to-descriptor copy that continues at the offsets (fcopyfile copies
// from the start and takes the metadata it is told to); reading and writing is as fast here.
off_t copy_in_kernel(int, int, off_t) { return 0; }
off_t copy_in_kernel_at(int, off_t, int, off_t, off_t) { return 0; }

// APFS clones by path (clonefile), before the copy is created: not for a file opened already.
bool clone_contents(int, int) { return false; }

void file_times(const struct stat& st, struct timespec times[2]) {
  times[0] = st.st_atimespec;
  times[1] = st.st_mtimespec;
}

}  // namespace talvex
