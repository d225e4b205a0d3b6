#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace talvex::testing {

// Runs the built program in a fresh folder, with a fake home folder ("<dir>/home"), its own
// temporary-files folder ("<dir>/tmp") and the UTC time zone, so that a test sees everything a
// run leaves behind.
class CliFixture : public ::testing::Test {
 protected:
  CliFixture();

  // Runs talvex with `args` in the test's folder; sends `signal` once the standard output or error
  // shows `signal_after` (0: never).
  RunResult talvex(const std::vector<std::string>& args, int signal = 0,
                   const std::string& signal_after = "");

  // The options talvex() runs with, for tests that run the program another way.
  RunOptions run_options() const;

  // The working folders ("talvex-…") that runs left in their temporary-files folder.
  std::vector<std::string> leftovers() const;

  // The one export folder inside `out`; a test failure when there is not exactly one.
  std::filesystem::path only_export(const std::filesystem::path& out) const;

  TempDir dir_;
  std::filesystem::path home_ = dir_ / "home";
  std::filesystem::path tmp_ = dir_ / "tmp";
};

}  // namespace talvex::testing
