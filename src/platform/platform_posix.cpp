/*
 * Builds the Platform from the process's environment and, for a missing home, the user database.
 */
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

extern char** environ;

namespace talvex {

Platform current_platform() {
  Platform p;
#ifdef __APPLE__
  p.system = System::mac;
#endif
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* eq = std::strchr(*entry, '=');
    // Splits at the first '=', so "A=b=c" gives "A" and "b=c"; of duplicate names emplace keeps
    // the first.
    if (eq) p.environment.emplace(std::string(*entry, static_cast<std::size_t>(eq - *entry)), std::string(eq + 1));
  }
  // Needs the map filled above; an empty HOME counts as unset.
  if (auto home = p.env_nonempty("HOME")) {
    p.home = *home;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    p.home = pw->pw_dir;
  }
  return p;
}

// File names and the terminal take bytes as they are.
bool use_utf8_text() noexcept { return true; }

std::vector<std::string> program_arguments(int argc, char** argv) {
  // With argc 0 both ends coincide and the list is empty.
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

}  // namespace talvex
