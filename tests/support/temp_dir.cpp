/*
 * Gives tests folders of their own and small file helpers. A TempDir keeps its folder's resolved
 * path and removes the tree when destroyed. Failures are reported in different ways: write_text
 * throws, read_text records a test failure, and make_symlink returns false.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/files.h"

namespace talvex::testing {

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

TempDir::TempDir(const fs::path& base) {
  std::random_device random;
  // create_directory returns false for a folder that already exists, so a taken name leads to
  // another random number.
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    fs::path candidate = base / ("talvex-test-" + std::to_string(random()));
    // Resolve links (macOS /tmp) so that paths compare equal to what the program prints.
    if (fs::create_directory(candidate)) path_ = fs::canonical(candidate);
  }
  if (path_.empty()) throw std::runtime_error("cannot create a test folder in " + base.string());
}

// A test may have made something read-only; remove_tree gives write access back where needed.
TempDir::~TempDir() { remove_tree(path_); }

void write_text(const fs::path& path, const std::string& contents) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  // Binary mode keeps line ends as given; Windows would otherwise turn "\n" into "\r\n".
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::size_t entries_in(const fs::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
  return n;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // EXPECT_TRUE does not leave the function, so an unreadable file also yields an empty string.
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void set_mtime(const fs::path& path, long long unix_seconds) {
  using namespace std::chrono;
  fs::last_write_time(path, file_clock::from_sys(sys_seconds(seconds(unix_seconds))));
}

long long mtime_seconds(const fs::path& path) {
  using namespace std::chrono;
  // floor rounds towards the past even before 1970: half a second before the epoch gives -1, not
  // 0.
  return floor<seconds>(file_clock::to_sys(fs::last_write_time(path))).time_since_epoch().count();
}

bool make_symlink(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  fs::create_directories(link.parent_path(), ec);
  // A missing target counts as a file here, and the last call to set ec is the one that makes the
  // link.
  if (fs::is_directory(target, ec)) {
    fs::create_directory_symlink(target, link, ec);
  } else {
    fs::create_symlink(target, link, ec);
  }
  return !ec;
}

}  // namespace talvex::testing
