#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/progress.h"

namespace talvex {

// Runs the command line with the arguments after the program's name and returns the exit
// status: 0 success, 1 a failure no action caught, 2 a usage error or a user-facing error.
// Writes results to `out` and error lines to `err`, both as terminal_text. Throws what no
// action catches; the caller prints it (as terminal_text) and exits 1.
int run_cli(const std::vector<std::string>& args, const Platform& platform, std::ostream& out,
            std::ostream& err);

// The same on the running system with the standard streams.
int run_cli(const std::vector<std::string>& args);

// A Progress that prints each message on a line of its own and flushes it.
Progress printing_progress(std::ostream& out);

}  // namespace talvex
