#include "platform/platform.h"

namespace talvex {

std::optional<std::string> Platform::env(const std::string& name) const {
  auto it = environment.find(name);
  if (it == environment.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Platform::env_nonempty(const std::string& name) const {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace talvex
