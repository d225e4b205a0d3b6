#include <exception>
#include <iostream>
#include <string>
#include <typeinfo>
#include <vector>

#include "main/cli.h"
#include "main/terminal_text.h"
#include "platform/platform.h"
#include "window/launcher.h"

int main(int argc, char** argv) {
  talvex::use_utf8_text();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args.front() == "--serve") return talvex::run_gui(args.empty());
  try {
    return talvex::run_cli(args);
  } catch (const std::exception& e) {
    std::cout.flush();
    std::string what = e.what();
    std::cerr << talvex::terminal_text(what.empty() ? typeid(e).name() : what) << "\n";
    return 1;
  }
}
