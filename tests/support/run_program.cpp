/*
 * Fixes the program to TALVEX_BINARY and leaves the rest to run_program.
 */
#include "support/run_program.h"

namespace talvex::testing {

RunResult run_talvex(const std::vector<std::string>& args, const RunOptions& options) {
  return run_program(TALVEX_BINARY, args, options);
}

}  // namespace talvex::testing
