/*
 * Tests the entry with lstat, which does not follow a final link.
 */
#include <sys/stat.h>

#include "platform/contained.h"

namespace talvex {

bool is_link_entry(const fs::path& path) noexcept {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace talvex
