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
