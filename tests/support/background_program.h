#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talvex::testing {

// A program running beside the test, with a controlled environment, whose standard output the
// test reads as it comes. The destructor kills it if it still runs.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::string& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // Reads standard output until it holds `text`; returns everything read so far, or absent
  // when the program closed its output or the time ran out first.
  std::optional<std::string> wait_for_output(const std::string& text,
                                             std::chrono::milliseconds timeout);
  // Sends a POSIX signal; on Windows SIGINT and SIGTERM arrive as the console events that stand
  // for them (send_console_event), and others throw std::logic_error.
  void signal(int number);
  // The exit status (128 + signal number when killed by one), or absent when it still runs
  // after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  bool running();

 private:
  struct Process;  // the running program and the reading end of its output, per system
  std::unique_ptr<Process> process_;
  std::string output_;
  std::optional<int> status_;
};

}  // namespace talvex::testing
