#include "support/temp_dir.h"

namespace talvex::testing {

// The C runtime shows a file without the read-only flag as readable and writable by everyone.
fs::perms working_copy_perms() {
  using p = fs::perms;
  return p::owner_read | p::owner_write | p::group_read | p::group_write | p::others_read |
         p::others_write;
}

}  // namespace talvex::testing
