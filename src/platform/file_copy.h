#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>

namespace talvex {

// Copies what the kernel can copy by itself of `size` bytes from `in` to `out`, at their
// current offsets, leaves both offsets after what it copied and returns how much that was; the
// caller copies whatever is left by reading and writing (all of it where these file systems
// offer no such copy, and 0 is returned). Throws std::system_error on a real failure. Per
// system.
off_t copy_in_kernel(int in, int out, off_t size);

// As copy_in_kernel, from byte `in_at` of `in` to byte `out_at` of `out`, moving neither
// descriptor's offset: several threads may copy into one file at once, each into a range of its
// own. Per system.
off_t copy_in_kernel_at(int in, off_t in_at, int out, off_t out_at, off_t size);

// Makes `out` (empty, just created) share the contents of `in` on file systems that clone
// files (Btrfs, XFS); false where they do not, with `out` left empty. Offsets are left alone.
// Per system.
bool clone_contents(int in, int out);

// A file's access and modification times, in the form futimens takes. Per system.
void file_times(const struct stat& st, struct timespec times[2]);

}  // namespace talvex
