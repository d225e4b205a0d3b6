#include <exception>
#include <iostream>
#include <string>
#include <typeinfo>
#include <vector>

#include "main/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args.front() == "--serve") {
    std::cerr << "talvex: the window is not built yet; use the command line (talvex --help).\n";
    return 1;
  }
  try {
    return talvex::run_cli(args);
  } catch (const std::exception& e) {
    std::cout.flush();
    std::string what = e.what();
    std::cerr << (what.empty() ? typeid(e).name() : what) << "\n";
    return 1;
  }
}
