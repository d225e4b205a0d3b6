/*
 * Runs a body where root's power over file permissions does not apply. An ordinary user's process
 * calls it in place; under root, a forked child gives up its ids, runs it and sends the text back
 * through a pipe. The parent reads to the end of the pipe, then accepts the text only if the child
 * exited with status 0.
 */
#include "support/unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace talvex::testing {
namespace {

constexpr uid_t NOBODY = 65534;

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

[[noreturn]] void child(int fd, const std::function<std::string()>& body) {
  // The user id goes last: once it is given up, the process may no longer change its groups or
  // group id.
  if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) _exit(3);
  try {
    std::string text = body();
    for (std::size_t done = 0; done < text.size();) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) _exit(4);
      done += static_cast<std::size_t>(n);
    }
  } catch (...) {
    _exit(5);
  }
  // _exit skips the exit handlers and the flushing of stdio buffers that the child copied from the
  // test program.
  _exit(0);
}

}  // namespace

std::optional<std::string> run_unprivileged(const std::function<std::string()>& body) {
  if (::geteuid() != 0) {
    try {
      return body();
    } catch (...) {
      return std::nullopt;
    }
  }
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(fds[0]);
    child(fds[1], body);
  }
  ::close(fds[1]);
  // Read before waiting: with a text larger than the pipe holds, the child would block in write
  // while the parent blocked in waitpid.
  std::string text = read_all(fds[0]);
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

void share_with_others(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  const fs::perms read = fs::perms::group_read | fs::perms::others_read;
  const fs::perms enter = fs::perms::group_exec | fs::perms::others_exec;
  // The iterator below yields only what is inside root, so root needs its own call.
  fs::permissions(root, read | enter, fs::perm_options::add);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    bool folder = entry.is_directory() && !entry.is_symlink();
    fs::permissions(entry.path(), folder ? read | enter : read, fs::perm_options::add);
  }
}

}  // namespace talvex::testing
