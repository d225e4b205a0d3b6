/*
 * Swaps TZ for a scope and reads one snapshot entry with lstat.
 */
#include "support/scoped_env.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace talvex::testing {

ScopedTimeZone::ScopedTimeZone(const std::string& tz) {
  if (const char* old = std::getenv("TZ")) old_ = old;
  ::setenv("TZ", tz.c_str(), 1);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  // An unset TZ and an empty one differ, so a variable that was absent is removed again.
  if (old_) {
    ::setenv("TZ", old_->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TreeEntry tree_entry(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path.string());
  TreeEntry e;
  e.folder = S_ISDIR(st.st_mode);
  e.size = e.folder ? 0 : static_cast<std::uintmax_t>(st.st_size);
  // Seconds and nanoseconds join in one number: 2 s and 5 ns give 2000000005.
  e.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return e;
}

}  // namespace talvex::testing
