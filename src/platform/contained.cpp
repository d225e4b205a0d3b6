#include "platform/contained.h"

#include "platform/path_text.h"

#include <string>
#include <system_error>

namespace talvex {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_refused_component(std::string_view part) {
  return part == ".." || part.find(':') != std::string_view::npos ||
         part.find('\0') != std::string_view::npos;
}

}  // namespace

std::optional<fs::path> contained_relative_path(std::string_view name) {
  if (name.empty() || is_separator(name.front())) return std::nullopt;
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    if (is_refused_component(name.substr(start, end - start))) return std::nullopt;
    start = end + 1;
  }
  fs::path result;
  for (const fs::path& part : utf8_path(name)) {
    if (!part.empty() && part != ".") result /= part;
  }
  // What the system parses as a root here ("\\?\", a drive) was refused above; this keeps the
  // promise even where a system adds a form of its own.
  if (result.empty() || result.has_root_path()) return std::nullopt;
  return result;
}

fs::path resolved_root(const fs::path& root) noexcept {
  try {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(root, ec);
    if (!ec) return resolved;
    fs::path absolute = fs::absolute(root, ec);
    return ec ? root : absolute.lexically_normal();
  } catch (...) {
    return root;  // only when memory runs out; the checks below still hold for what is there
  }
}

std::optional<fs::path> contained_path(const fs::path& root, std::string_view name) {
  std::optional<fs::path> relative = contained_relative_path(name);
  if (!relative) return std::nullopt;
  fs::path path = root;
  for (const fs::path& part : *relative) {
    path /= part;
    if (is_link_entry(path)) return std::nullopt;
  }
  return path;
}

std::optional<fs::path> contained_file(const fs::path& root, std::string_view name) {
  std::optional<fs::path> path = contained_path(root, name);
  std::error_code ec;
  if (!path || !fs::is_regular_file(fs::symlink_status(*path, ec))) return std::nullopt;
  return path;
}

}  // namespace talvex
