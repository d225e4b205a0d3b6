#include "opening/media.h"

#include <cctype>

#include "platform/files.h"

namespace talvex {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool has_dot_dot_component(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// "C:" at the start means a drive on Windows, absolute or relative to that drive's current
// folder: either way not below our root.
bool has_drive_prefix(std::string_view path) {
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// The stored relative path of a media path, with the platform's own separator handling.
fs::path relative(const std::string& local_path) { return fs::path(local_path).relative_path(); }

std::optional<fs::path> existing_file(const fs::path& path) {
  if (is_file(path)) return path;
  return std::nullopt;
}

}  // namespace

bool is_safe_media_path(std::string_view local_path) {
  if (local_path.empty()) return false;
  if (local_path.find('\0') != std::string_view::npos) return false;
  if (is_separator(local_path.front()) || has_drive_prefix(local_path)) return false;
  if (fs::path(std::string(local_path)).is_absolute()) return false;
  return !has_dot_dot_component(local_path);
}

std::optional<fs::path> FolderMedia::resolve(const std::string& local_path) {
  if (!is_safe_media_path(local_path)) return std::nullopt;
  return existing_file(root_ / relative(local_path));
}

std::optional<fs::path> PlainBackupMedia::resolve(const std::string& local_path) {
  if (!is_safe_media_path(local_path)) return std::nullopt;
  auto it = index_.find("Message/" + local_path);
  if (it == index_.end()) return std::nullopt;
  return path_for_id(it->second);
}

std::optional<fs::path> PlainBackupMedia::path_for_id(const std::string& file_id) const {
  if (file_id.empty() || file_id == "." || file_id == ".." ||
      file_id.find_first_of(std::string_view("/\\\0:", 4)) != std::string::npos)
    return std::nullopt;
  if (auto two_level = existing_file(backup_ / file_id.substr(0, 2) / file_id)) return two_level;
  return existing_file(backup_ / file_id);
}

std::optional<fs::path> EncryptedBackupMedia::resolve(const std::string& local_path) {
  if (!is_safe_media_path(local_path)) return std::nullopt;
  fs::path dest = work_ / "Message" / relative(local_path);
  if (is_file(dest)) return dest;
  if (failed_.count(local_path)) return std::nullopt;
  try {
    fs::create_directories(dest.parent_path());
    backup_->extract_file("Message/" + local_path, domain_, dest);
  } catch (...) {
    // The export counts the file as missing; a half-written copy must not pass for the file.
    std::error_code ec;
    if (!is_folder(dest)) fs::remove(dest, ec);
    failed_.insert(local_path);
    return std::nullopt;
  }
  return existing_file(dest);
}

}  // namespace talvex
