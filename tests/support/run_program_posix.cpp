/*
 * Starts a child by fork and execve, gathers what it prints and turns its wait status into a
 * RunResult. Exec prepares the argument and environment arrays before the fork and replaces the
 * child's image after it. run_program connects the child by three pipes and polls two of them
 * until both end; run_on_terminal gives it one pseudo-terminal and types answers as their prompts
 * appear. Both read to the end first and only then reap the child through exit_status, so a child
 * with much to print is not left blocked on a full buffer.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace talvex::testing {
namespace {

// The argument and environment arrays of a child, built before fork so that the child only
// calls what is safe after it.
class Exec {
 public:
  // The arrays point into program_, env_strings_ and the caller's args, so args must outlive this
  // object.
  Exec(const std::string& program, const std::vector<std::string>& args,
       const RunOptions& options)
      : program_(program) {
    for (const auto& [k, v] : options.env) env_strings_.push_back(k + "=" + v);
    argv_.push_back(const_cast<char*>(program_.c_str()));
    for (const auto& a : args) argv_.push_back(const_cast<char*>(a.c_str()));
    argv_.push_back(nullptr);
    // A second loop, because env_strings_ may move its strings while it grows; pointers are taken
    // once it is complete.
    for (auto& e : env_strings_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }

  [[noreturn]] void run(const RunOptions& options) {
    // Failures before the program starts have statuses of their own: 126 for the folder, 125 for
    // the change of user, 127 for execve. _exit skips the exit handlers and buffered output copied
    // from the test process.
    if (options.cwd && chdir(options.cwd->c_str()) != 0) _exit(126);
    // Groups go first and the user last: once setuid has given up root, the process may no longer
    // change its groups.
    if (options.unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(125);
    execve(program_.c_str(), argv_.data(), envp_.data());
    _exit(127);
  }

 private:
  std::string program_;
  std::vector<std::string> env_strings_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// Reaps the child, so it must be called once per child, after the last kill that uses its pid.
int exit_status(pid_t pid, RunResult& result) {
  int status = 0;
  waitpid(pid, &status, 0);
  result.signalled = WIFSIGNALED(status);
  // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(in_pipe) != 0) {
    throw std::runtime_error("pipe");
  }
  Exec exec(program, args, options);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    if (options.input) {
      dup2(in_pipe[0], 0);
    } else {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
    }
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    // If the child kept this write end, its own standard input would never end.
    close(in_pipe[1]);
    exec.run(options);
  }
  // The parent drops its copies of the child's ends; with a write end still open here, the reads
  // below would never see the end of the output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
  // Small inputs only: they fit the pipe's buffer before the child reads any of it.
  if (options.input && write(in_pipe[1], options.input->data(), options.input->size()) < 0) {
    throw std::runtime_error("write");
  }
  close(in_pipe[1]);
  RunResult result;
  bool signalled = false;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  const auto started = std::chrono::steady_clock::now();
  while (open_count > 0) {
    int wait_ms = -1;
    if (options.time_limit) {
      auto left = *options.time_limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - started);
      if (left.count() <= 0 && !result.timed_out) {
        // Its output closes when it dies, which ends the loop.
        kill(pid, SIGKILL);
        result.timed_out = true;
      }
      // With a limit of 500 ms and 120 ms gone, poll waits at most 380 ms, so the check above runs
      // on time. After the kill only the pipes can wake it.
      wait_ms = result.timed_out ? -1 : static_cast<int>(left.count());
    }
    if (poll(fds, 2, wait_ms) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so a stream that has ended no longer wakes the loop
        // while the other goes on.
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
    }
    // The whole output so far is searched, so a text split between two reads is still found. The
    // local flag limits this to one signal; result.signalled comes from the wait status instead.
    if (!signalled && options.signal && !options.signal_after_output.empty() &&
        (result.out.find(options.signal_after_output) != std::string::npos ||
         result.err.find(options.signal_after_output) != std::string::npos)) {
      kill(pid, options.signal);
      signalled = true;
    }
  }
  result.status = exit_status(pid, result);
  return result;
}

RunResult run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                          const RunOptions& options,
                          const std::vector<std::pair<std::string, std::string>>& answers) {
  Exec exec(program, args, options);
  int terminal = -1;
  pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty");
  // forkpty has already made the terminal the child's standard input, output and error.
  if (pid == 0) exec.run(options);
  RunResult result;
  std::size_t next = 0, seen_up_to = 0;
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    pollfd fd{terminal, POLLIN, 0};
    // Checked on every pass, which the 100 ms cap on poll keeps coming even when the terminal is
    // silent. Later passes may repeat the kill; the pid remains the child's until exit_status
    // reaps it.
    if (options.time_limit && std::chrono::steady_clock::now() - started > *options.time_limit) {
      kill(pid, SIGKILL);
      result.timed_out = true;
    }
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has closed its side
    result.out.append(buffer, static_cast<size_t>(n));
    if (next < answers.size()) {
      std::size_t at = result.out.find(answers[next].first, seen_up_to);
      if (at != std::string::npos) {
        const std::string typed = answers[next].second + "\n";
        if (write(terminal, typed.data(), typed.size()) < 0) break;
        // The next search starts after this prompt, so the same text can be awaited twice: "Name:"
        // found at 0 moves the start to 5.
        seen_up_to = at + answers[next].first.size();
        ++next;
      }
    }
  }
  close(terminal);
  result.status = exit_status(pid, result);
  return result;
}

std::map<std::string, std::string> base_env(const std::filesystem::path& home) {
  std::map<std::string, std::string> env;
  for (const char* name : {"PATH", "TMPDIR", "TZ", "LANG"}) {
    // A variable the test lacks stays absent rather than becoming empty.
    if (const char* v = std::getenv(name)) env[name] = v;
  }
  env["HOME"] = home.string();
  return env;
}

// Unlike base_env, takes nothing from the test's own environment, so the result is the same on
// each machine.
std::map<std::string, std::string> window_env(const std::filesystem::path& home,
                                              const std::filesystem::path& temp,
                                              const std::filesystem::path& bin) {
  return {{"HOME", home.string()}, {"TMPDIR", temp.string()}, {"PATH", bin.string()},
          {"LANG", "C.UTF-8"}};
}

}  // namespace talvex::testing
