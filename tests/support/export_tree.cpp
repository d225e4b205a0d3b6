/*
 * Flattens an export folder into a sorted map that tests can compare whole, walking it recursively
 * and reading each file into memory.
 */
#include "support/export_tree.h"

#include "support/temp_dir.h"

namespace talvex::testing {

std::map<std::string, std::string> export_tree(const std::filesystem::path& root) {
  const std::string name = root.filename().string();
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // Folders themselves get no entry, so an empty folder does not show up in a comparison.
    if (!entry.is_regular_file()) continue;
    std::string text = read_text(entry.path());
    for (std::size_t at = 0; (at = text.find(name, at)) != std::string::npos;)
      text.replace(at, name.size(), "<export>");
    files[std::filesystem::relative(entry.path(), root).generic_string()] = std::move(text);
  }
  return files;
}

}  // namespace talvex::testing
