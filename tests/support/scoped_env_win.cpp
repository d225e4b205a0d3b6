#include "support/scoped_env.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace talvex::testing {
namespace {

// The C runtime reads TZ as "name offset [daylight name]" with a name of letters only: the
// POSIX "<+0530>" form of a nameless zone is given a name of letters. Its daylight rules are
// always the United States' ones, whatever follows a comma.
std::string runtime_zone(const std::string& tz) {
  if (!tz.starts_with('<')) return tz;
  const std::size_t end = tz.find('>');
  return end == std::string::npos ? tz : "TVX" + tz.substr(end + 1);
}

void set_zone(const std::string& setting) {
  if (_putenv(("TZ=" + setting).c_str()) != 0) throw std::runtime_error("cannot set TZ");
  _tzset();
}

}  // namespace

ScopedTimeZone::ScopedTimeZone(const std::string& tz) {
  if (const char* old = std::getenv("TZ")) old_ = old;
  set_zone(runtime_zone(tz));
}

// An empty value removes the variable.
ScopedTimeZone::~ScopedTimeZone() { set_zone(old_.value_or("")); }

TreeEntry tree_entry(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  TreeEntry e;
  e.folder = fs::is_directory(fs::symlink_status(path));
  e.size = e.folder ? 0 : fs::file_size(path);
  e.mtime_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   fs::last_write_time(path).time_since_epoch())
                   .count();
  return e;
}

}  // namespace talvex::testing
