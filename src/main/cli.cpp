#include "main/cli.h"

namespace talvex {

int run_cli(const std::vector<std::string>&) { return 1; }

}  // namespace talvex
