#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace talvex::testing {

namespace fs = std::filesystem;

// A fresh folder for one test, removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir();
  // The folder inside `base` rather than the system's temporary-files folder.
  explicit TempDir(const fs::path& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rest) const { return path_ / rest; }

 private:
  fs::path path_;
};

// Writes `contents` to `path`, creating parent folders.
void write_text(const fs::path& path, const std::string& contents);
// Reads a whole file; fails the test when it cannot.
std::string read_text(const fs::path& path);
// Sets a file's modification time to a Unix time.
void set_mtime(const fs::path& path, long long unix_seconds);
// A file's modification time in whole Unix seconds.
long long mtime_seconds(const fs::path& path);
// How many entries a folder holds, files and folders alike (not those in its folders).
std::size_t entries_in(const fs::path& folder);
// The permission bits that std::filesystem shows for a working copy the program made: only its
// owner may read and write it. Windows keeps no such bits but a read-only flag, which a copy of
// a read-only source must not take over: there it shows as writable by all. Per system.
fs::perms working_copy_perms();
// Creates a symbolic link at `link` (and its parent folders) to `target`, a folder link when
// the target is a folder. False where links cannot be made (Windows without the right to).
bool make_symlink(const fs::path& target, const fs::path& link);

}  // namespace talvex::testing
