#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace talvex::testing {

// Every file under the export folder `root` by its path relative to it ('/' separators), with its
// contents, where the folder's own name (it holds the minute the export ran) is replaced by
// "<export>": two exports of the same chats compare equal when they wrote the same bytes.
std::map<std::string, std::string> export_tree(const std::filesystem::path& root);

}  // namespace talvex::testing
