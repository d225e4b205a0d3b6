#include <string_view>
#include <typeinfo>

#include "window/job.h"

namespace talvex {

// The compiler's names read "class std::runtime_error"; the word before the blank goes.
std::string error_type_name(const std::exception& error) {
  std::string_view name = typeid(error).name();
  if (std::size_t blank = name.find(' '); blank != std::string_view::npos) {
    name.remove_prefix(blank + 1);
  }
  return std::string(name);
}

}  // namespace talvex
