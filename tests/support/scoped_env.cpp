/*
 * Switches the current folder for a scope and records a folder tree as a map that tests can
 * compare.
 */
#include "support/scoped_env.h"

namespace talvex::testing {

ScopedCurrentFolder::ScopedCurrentFolder(const std::filesystem::path& folder)
    : old_(std::filesystem::current_path()) {
  std::filesystem::current_path(folder);
}

ScopedCurrentFolder::~ScopedCurrentFolder() {
  std::error_code ec;
  // The error_code form does not throw for a failed change, which in a destructor would end the
  // test program.
  std::filesystem::current_path(old_, ec);
}

std::map<std::string, TreeEntry> snapshot_tree(const std::filesystem::path& root) {
  std::map<std::string, TreeEntry> tree;
  tree["."] = tree_entry(root);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    tree[entry.path().lexically_relative(root).generic_string()] = tree_entry(entry.path());
  }
  return tree;
}

}  // namespace talvex::testing
