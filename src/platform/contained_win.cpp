#include <windows.h>

#include "platform/contained.h"
#include "platform/wide.h"

namespace talvex {

bool is_link_entry(const fs::path& path) noexcept {
  DWORD attributes = GetFileAttributesW(long_form(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  // Only the search record carries the reparse tag.
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(long_form(path).c_str(), &found);
  // A reparse point whose tag cannot be read is taken for a link: refusing is the safe side.
  if (search == INVALID_HANDLE_VALUE) return true;
  FindClose(search);
  return IsReparseTagNameSurrogate(found.dwReserved0);
}

}  // namespace talvex
