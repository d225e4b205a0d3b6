#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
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
  void signal(int number);
  // The exit status (128 + signal number when killed), or absent when it still runs after
  // `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  bool running();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
  std::optional<int> status_;
};

}  // namespace talvex::testing
