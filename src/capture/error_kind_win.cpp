/*
 * Trims the runtime's own name for an exception's dynamic type, step by step, to a short one.
 */
#include <typeinfo>

#include "capture/error_kind.h"

namespace talvex {

// MSVC names types readably already, with "class " or "struct " in front.
std::string error_kind(const std::exception& error) noexcept {
  try {
    std::string name = typeid(error).name();
    for (const char* prefix : {"class ", "struct "}) {
      std::string p(prefix);
      if (name.rfind(p, 0) == 0) name.erase(0, p.size());
    }
    // Matches only at the very start, so "class " must already be gone.
    if (name.rfind("talvex::", 0) == 0) name.erase(0, 8);
    const std::string anonymous = "`anonymous namespace'::";
    for (std::size_t at; (at = name.find(anonymous)) != std::string::npos;) {
      name.erase(at, anonymous.size());
    }
    return name;
  } catch (...) {
    // An exception leaving a noexcept function would end the program.
    return "exception";
  }
}

}  // namespace talvex
