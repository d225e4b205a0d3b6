#include "platform/platform.h"

#include <algorithm>

namespace talvex {
namespace {

bool same_ignoring_ascii_case(const std::string& a, const std::string& b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](unsigned char x, unsigned char y) { return lower(x) == lower(y); });
}

}  // namespace

std::optional<std::string> Platform::env(const std::string& name) const {
  auto it = environment.find(name);
  // Windows treats variable names without regard to case ("ProgramFiles" is "PROGRAMFILES").
  if (it == environment.end() && system == System::windows) {
    it = std::find_if(environment.begin(), environment.end(), [&](const auto& entry) {
      return same_ignoring_ascii_case(entry.first, name);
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
