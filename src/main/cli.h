#pragma once

#include <string>
#include <vector>

namespace talvex {

// Runs the command line with the arguments after the program's name and returns the exit
// status: 0 success, 1 a failure no action caught, 2 a usage error or a user-facing error.
int run_cli(const std::vector<std::string>& args);

}  // namespace talvex
