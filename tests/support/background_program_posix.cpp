/*
 * Runs a child process with its standard output on a pipe and its input and error streams on
 * /dev/null. wait_for_output collects the pipe's data in output_, while signal(), running() and
 * the destructor learn the child's state through wait(), which reaps it once and keeps the result
 * in status_.
 */
#include "support/background_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace talvex::testing {

struct BackgroundProgram::Process {
  pid_t pid = -1;
  int out = -1;
};

BackgroundProgram::BackgroundProgram(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env)
    : process_(std::make_unique<Process>()) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  // The pointer arrays refer into these strings and the arguments, so all of them must outlive
  // execve. Building them before the fork keeps allocation out of the child.
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  process_->pid = fork();
  if (process_->pid < 0) throw std::runtime_error("fork");
  if (process_->pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDERR_FILENO);
    close(pipe_fds[0]);
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only if execve fails; _exit skips the exit handlers and buffers copied from the
    // test.
    _exit(127);
  }
  // While the parent held a write end, the pipe would never report end of output.
  close(pipe_fds[1]);
  process_->out = pipe_fds[0];
}

BackgroundProgram::~BackgroundProgram() {
  if (running()) {
    kill(process_->pid, SIGKILL);
    wait(std::chrono::seconds(5));
  }
  if (process_->out >= 0) close(process_->out);
}

std::optional<std::string> BackgroundProgram::wait_for_output(const std::string& text,
                                                              std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Searches everything read so far, so text that arrived during an earlier call matches at once.
  while (output_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{process_->out, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(process_->out, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    output_.append(buffer, static_cast<std::size_t>(n));
  }
  return output_;
}

void BackgroundProgram::signal(int number) {
  // A reaped pid may be reused, hence the check first.
  if (running()) kill(process_->pid, number);
}

std::optional<int> BackgroundProgram::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status = 0;
    pid_t done = waitpid(process_->pid, &status, WNOHANG);
    if (done == process_->pid) {
      // A child killed by SIGKILL (9) gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // Checked after waitpid, so the zero timeout from running() still polls once.
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

bool BackgroundProgram::running() { return !wait(std::chrono::milliseconds(0)).has_value(); }

}  // namespace talvex::testing
