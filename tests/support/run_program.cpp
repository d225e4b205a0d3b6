#include "support/run_program.h"

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace talvex::testing {

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : options.env) env_strings.push_back(k + "=" + v);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (options.cwd && chdir(options.cwd->c_str()) != 0) _exit(126);
    if (options.unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(125);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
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
      wait_ms = result.timed_out ? -1 : static_cast<int>(left.count());
    }
    if (poll(fds, 2, wait_ms) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
    }
    if (!signalled && options.signal && !options.signal_after_output.empty() &&
        result.out.find(options.signal_after_output) != std::string::npos) {
      kill(pid, options.signal);
      signalled = true;
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.signalled = WIFSIGNALED(status);
  return result;
}

RunResult run_talvex(const std::vector<std::string>& args, const RunOptions& options) {
  return run_program(TALVEX_BINARY, args, options);
}

std::map<std::string, std::string> base_env(const std::filesystem::path& home) {
  std::map<std::string, std::string> env;
  for (const char* name : {"PATH", "TMPDIR", "TZ", "LANG"}) {
    if (const char* v = std::getenv(name)) env[name] = v;
  }
  env["HOME"] = home.string();
  return env;
}

}  // namespace talvex::testing
