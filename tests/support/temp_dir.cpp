#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace talvex::testing {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "talvex-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Resolve links (macOS /tmp) so that paths compare equal to what the program prints.
  path_ = fs::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have made something read-only; give write access back before removing.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all,
                                              fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void write_text(const fs::path& path, const std::string& contents) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void set_mtime(const fs::path& path, long long unix_seconds) {
  struct utimbuf times {};
  times.actime = static_cast<time_t>(unix_seconds);
  times.modtime = static_cast<time_t>(unix_seconds);
  if (::utime(path.c_str(), &times) != 0) throw std::runtime_error("utime " + path.string());
}

}  // namespace talvex::testing
