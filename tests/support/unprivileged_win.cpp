#include "support/unprivileged.h"

namespace talvex::testing {

// Windows has no user whom file permissions do not stop in the way root is not stopped: the
// body runs in this process, under this user's own rights.
std::optional<std::string> run_unprivileged(const std::function<std::string()>& body) {
  try {
    return body();
  } catch (...) {
    return std::nullopt;
  }
}

// Folders a test makes inherit the temporary folder's access list, which lets this user read
// them; there is nobody else to share them with.
void share_with_others(const std::filesystem::path&) {}

}  // namespace talvex::testing
