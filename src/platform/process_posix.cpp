#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "platform/process.h"

namespace talvex {
namespace {

// In a child just forked: the null device for the standard streams, and none of our other
// files (a browser would keep a server's port bound, a pipe open).
void detach_files(int keep) {
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) close(null);
  }
  long limit = sysconf(_SC_OPEN_MAX);
  if (limit < 0 || limit > 65536) limit = 65536;
  for (int fd = STDERR_FILENO + 1; fd < limit; ++fd) {
    if (fd != keep) close(fd);
  }
}

std::vector<char*> c_args(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

}  // namespace

std::optional<int> run_and_wait(const std::vector<std::string>& argv, double time_limit) noexcept {
  if (argv.empty()) return std::nullopt;
  try {
    std::vector<char*> args = c_args(argv);
    pid_t child = fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
      // Its own process group, so that what it starts in turn goes with it when it is killed.
      setpgid(0, 0);
      detach_files(-1);
      execv(args[0], args.data());
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration<double>(time_limit);
    int status = 0;
    for (;;) {
      pid_t ended = waitpid(child, &status, WNOHANG);
      if (ended == child) break;
      if (ended < 0) return std::nullopt;
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(-child, SIGKILL);
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return std::nullopt;
    return WEXITSTATUS(status);
  } catch (...) {
    return std::nullopt;
  }
}

bool is_superuser() noexcept { return geteuid() == 0; }

bool start_detached(const std::vector<std::string>& argv) noexcept {
  if (argv.empty()) return false;
  std::vector<char*> args = c_args(argv);
  int ready[2];
  if (pipe(ready) != 0) return false;
  // Fork twice so that the program is adopted by init and never becomes our zombie; the pipe
  // tells whether exec succeeded (it closes on exec, or carries one byte on failure).
  pid_t child = fork();
  if (child < 0) {
    close(ready[0]);
    close(ready[1]);
    return false;
  }
  if (child == 0) {
    close(ready[0]);
    setsid();
    pid_t grandchild = fork();
    if (grandchild == 0) {
      detach_files(ready[1]);
      fcntl(ready[1], F_SETFD, FD_CLOEXEC);
      execvp(args[0], args.data());
      char failed = 1;
      (void)!write(ready[1], &failed, 1);
      _exit(127);
    }
    _exit(grandchild < 0 ? 1 : 0);
  }
  close(ready[1]);
  int status = 0;
  waitpid(child, &status, 0);
  char failed = 0;
  ssize_t n = read(ready[0], &failed, 1);
  close(ready[0]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

void show_folder(const std::string& path, const Platform& platform) noexcept {
  try {
    start_detached(show_folder_command(path, platform));
  } catch (...) {
    // Making the command's strings can only fail for want of memory; the folder is not shown.
  }
}

// Only Windows has a shell open action; POSIX desktops are asked through their commands.
bool shell_open(const std::string&) noexcept { return false; }

}  // namespace talvex
