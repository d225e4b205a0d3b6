/*
 * Working copies have mode 0600 on systems with POSIX permissions.
 */
#include "support/temp_dir.h"

namespace talvex::testing {

fs::perms working_copy_perms() { return fs::perms::owner_read | fs::perms::owner_write; }

}  // namespace talvex::testing
