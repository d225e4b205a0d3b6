#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talvex::testing {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
  bool signalled = false;  // ended by a signal rather than by exiting
  bool timed_out = false;  // killed (SIGKILL) because it ran past RunOptions::time_limit
};

struct RunOptions {
  // The child's whole environment (nothing is inherited), so a test controls HOME and friends.
  std::map<std::string, std::string> env;
  std::optional<std::filesystem::path> cwd;
  // Sent to the child once its standard output has shown this text (empty: never).
  std::string signal_after_output;
  int signal = 0;
  // Killed with SIGKILL once it has run this long (absent: no limit).
  std::optional<std::chrono::milliseconds> time_limit;
  // When the test runs as root: run the child as the unprivileged user "nobody" (65534), for
  // whom file permissions hold; the files it reads must then be readable by others.
  bool unprivileged = false;
};

// Runs a program to its end and collects its output.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options);

// Runs the built talvex binary.
RunResult run_talvex(const std::vector<std::string>& args, const RunOptions& options);

// An environment with PATH, TMPDIR, TZ and LANG taken over from the test, HOME set to `home`.
std::map<std::string, std::string> base_env(const std::filesystem::path& home);

}  // namespace talvex::testing
