/*
 * Picks the window or the command line: no arguments, or "--serve" without a help or version
 * question, start the window; the rest goes to run_cli.
 */
#include <string>
#include <vector>

#include "main/cli.h"
#include "platform/platform.h"
#include "window/launcher.h"

int main(int argc, char** argv) {
  talvex::use_utf8_text();
  std::vector<std::string> args = talvex::program_arguments(argc, argv);
  if (args.empty()) return talvex::run_gui(true);
  if (args.front() == "--serve" && !talvex::question_after_serve(args)) {
    return talvex::run_gui(false);
  }
  return talvex::run_cli(args);
}
