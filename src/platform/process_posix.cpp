#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process.h"

namespace talvex {

bool start_detached(const std::vector<std::string>& argv) noexcept {
  if (argv.empty()) return false;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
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
      // The program must not write into our output nor hold our pipes open.
      int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO) close(null);
      }
      // Nor inherit our sockets and files (a browser would keep the server's port bound).
      long limit = sysconf(_SC_OPEN_MAX);
      if (limit < 0 || limit > 65536) limit = 65536;
      for (int fd = STDERR_FILENO + 1; fd < limit; ++fd) {
        if (fd != ready[1]) close(fd);
      }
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
