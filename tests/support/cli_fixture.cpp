/*
 * Prepares the folders and environment in which tests run the talvex program, and looks at what a
 * run left behind.
 */
#include "support/cli_fixture.h"

namespace talvex::testing {

namespace fs = std::filesystem;

CliFixture::CliFixture() {
  fs::create_directories(home_);
  fs::create_directories(tmp_);
}

RunOptions CliFixture::run_options() const {
  RunOptions options;
  // The base environment comes first, so the temporary folder and time zone set below replace
  // entries of the same name.
  options.env = base_env(home_);
  // TMPDIR for POSIX, TMP and TEMP for Windows.
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) options.env[name] = tmp_.string();
  options.env["TZ"] = "UTC";
  options.cwd = dir_.path();
  return options;
}

RunResult CliFixture::talvex(const std::vector<std::string>& args, int signal,
                             const std::string& signal_after) {
  RunOptions options = run_options();
  options.signal = signal;
  options.signal_after_output = signal_after;
  return run_talvex(args, options);
}

std::vector<std::string> CliFixture::leftovers() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tmp_)) {
    // Searching backwards from position 0 can match only at the start, so "my-talvex-1" is not
    // counted.
    if (entry.path().filename().string().rfind("talvex-", 0) == 0) {
      names.push_back(entry.path().filename().string());
    }
  }
  return names;
}

fs::path CliFixture::only_export(const fs::path& out) const {
  std::vector<fs::path> found{fs::directory_iterator(out), fs::directory_iterator()};
  EXPECT_EQ(found.size(), 1u);
  // EXPECT_EQ records a failure without ending the test, so a path is still returned: `out` itself
  // when it is empty, otherwise the first entry found.
  return found.empty() ? out : found.front();
}

}  // namespace talvex::testing
