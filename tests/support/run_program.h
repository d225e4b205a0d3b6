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

// The signal that ends a program without letting it clean up (SIGKILL's number). On Windows the
// process is ended (TerminateProcess) with the status a POSIX shell gives for it, 128 +
// KILL_SIGNAL.
inline constexpr int KILL_SIGNAL = 9;

struct RunOptions {
  // The child's whole environment (nothing is inherited), so a test controls HOME and friends.
  std::map<std::string, std::string> env;
  std::optional<std::filesystem::path> cwd;
  // Sent to the child once its standard output or error has shown this text (empty: never); on
  // Windows KILL_SIGNAL, SIGINT and SIGTERM can be (send_console_event).
  std::string signal_after_output;
  int signal = 0;
  // Killed with SIGKILL once it has run this long (absent: no limit).
  std::optional<std::chrono::milliseconds> time_limit;
  // When the test runs as root: run the child as the unprivileged user "nobody" (65534), for
  // whom file permissions hold; the files it reads must then be readable by others.
  bool unprivileged = false;
  // What the child reads on its standard input, which then ends; /dev/null when absent.
  std::optional<std::string> input;
};

// Runs a program to its end and collects its output (on Windows with the C runtime's "\r\n"
// line breaks read back as "\n").
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options);

// Runs a program on a pseudo-terminal of its own (standard input, output and error), as a
// person at a terminal would: each time the terminal shows the next text of `answers` (after
// the previous one), that answer is typed with Enter. Everything the terminal showed is in
// `out`. Honours env, cwd and time_limit.
RunResult run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                          const RunOptions& options,
                          const std::vector<std::pair<std::string, std::string>>& answers);

// Runs the built talvex binary.
RunResult run_talvex(const std::vector<std::string>& args, const RunOptions& options);

// An environment with PATH, TMPDIR, TZ and LANG taken over from the test, HOME set to `home`.
std::map<std::string, std::string> base_env(const std::filesystem::path& home);

// The environment of the window front end as a user's session gives it: the home folder `home`,
// the temporary folder `temp` and, where the browser is found on PATH, only the programs in
// `bin` (Windows finds its browsers by their installed places, and keeps its system's PATH).
// Per system.
std::map<std::string, std::string> window_env(const std::filesystem::path& home,
                                              const std::filesystem::path& temp,
                                              const std::filesystem::path& bin);

}  // namespace talvex::testing
