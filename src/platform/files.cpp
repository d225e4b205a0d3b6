#include "platform/files.h"

#include <fstream>
#include <sstream>

namespace talvex {

void WorkFolder::remove() {
  if (path_.empty()) return;
  remove_tree(path_);
  path_.clear();
}

void remove_tree(const fs::path& path) noexcept {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (!ec) return;
  // Windows refuses to delete a read-only file, and a folder without write access keeps its
  // entries everywhere: give the owner write access throughout and try again.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::error_code ignored;
    if (it->is_symlink(ignored)) continue;
    fs::perms wanted = it->is_directory(ignored) ? fs::perms::owner_all : fs::perms::owner_write;
    fs::permissions(it->path(), wanted, fs::perm_options::add, ignored);
  }
  std::error_code ignored;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path, ignored);
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

bool is_file(const fs::path& path) noexcept {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_folder(const fs::path& path) noexcept {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace talvex
