#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace talvex::testing {

// Sets the process's time zone (the TZ variable, POSIX form such as "<+0530>-5:30" needs no
// time-zone database) for the life of the object, then puts the old one back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// Makes `folder` the current folder for the life of the object, then goes back.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::filesystem::path& folder);
  ~ScopedCurrentFolder();
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  std::filesystem::path old_;
};

// What a folder tree looks like on disk: every entry's path relative to the root, mapped to its
// kind, size and modification time (nanoseconds), the root folder's own time included. Two equal
// snapshots mean nothing was created, removed or written in between.
struct TreeEntry {
  bool folder = false;
  std::uintmax_t size = 0;
  long long mtime_ns = 0;
  auto operator<=>(const TreeEntry&) const = default;
};
std::map<std::string, TreeEntry> snapshot_tree(const std::filesystem::path& root);
// One entry of a snapshot, a link itself rather than what it names. Per system.
TreeEntry tree_entry(const std::filesystem::path& path);

}  // namespace talvex::testing
