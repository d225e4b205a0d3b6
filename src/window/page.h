#pragma once

#include <cstddef>
#include <string_view>

namespace talvex {

// The page document, turned into bytes at build time from window/page/page.html by
// cmake/embed_file.cmake. The array holds one zero byte past PAGE_HTML_SIZE.
extern const unsigned char PAGE_HTML[];
extern const std::size_t PAGE_HTML_SIZE;

inline std::string_view page_html() {
  return {reinterpret_cast<const char*>(PAGE_HTML), PAGE_HTML_SIZE};
}

}  // namespace talvex
