/*
 * Looks variables up in the map a Platform carries, so later changes to the process environment
 * are not seen.
 */
#include "platform/platform.h"

#include <algorithm>

#include "platform/ascii.h"

namespace talvex {

std::optional<std::string> Platform::env(const std::string& name) const {
  auto it = environment.find(name);
  // Windows treats variable names without regard to case ("ProgramFiles" is "PROGRAMFILES").
  if (it == environment.end() && system == System::windows) {
    // Reached only when the exact name is missing; a linear scan in map order, so the first entry
    // equal but for case wins.
    it = std::find_if(environment.begin(), environment.end(), [&](const auto& entry) {
      return equal_ignoring_ascii_case(entry.first, name);
    });
  }
  if (it == environment.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Platform::env_nonempty(const std::string& name) const {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace talvex
