#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace talvex {

// Runs the command line with the arguments after the program's name and returns the exit
// status: 0 success; 2 a usage error (the synopsis and "talvex: error: …"), a refused source
// path (its message) or a UserError ("Error: …"); 1 any other failure (its message, or the
// name of its type when it has none). Writes results to `out` and error lines to `err`, both
// as terminal_text.
int run_cli(const std::vector<std::string>& args, const Platform& platform, std::ostream& out,
            std::ostream& err);

// For an argument list that begins with "--serve" (the window's server, which ignores further
// arguments): the first "-h", "--help" or "--version" among them, which run_cli answers instead
// of serving. Absent otherwise.
std::optional<std::string> question_after_serve(const std::vector<std::string>& args);

// The same on the running system with the standard streams.
int run_cli(const std::vector<std::string>& args);

}  // namespace talvex
