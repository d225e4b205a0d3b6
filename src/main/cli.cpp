#include "main/cli.h"

#include <iostream>

namespace talvex {

Progress printing_progress(std::ostream& out) {
  return [&out](const std::string& message, std::optional<double>) { out << message << std::endl; };
}

int run_cli(const std::vector<std::string>&, const Platform&, std::ostream&, std::ostream&) {
  return 1;
}

int run_cli(const std::vector<std::string>& args) {
  return run_cli(args, current_platform(), std::cout, std::cerr);
}

}  // namespace talvex
