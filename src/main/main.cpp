#include <cstdio>
#include <string>
#include <vector>

#include "main/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args.front() == "--serve") {
    std::fputs("talvex: the window is not built yet; use the command line (talvex --help).\n",
               stderr);
    return 1;
  }
  return talvex::run_cli(args);
}
