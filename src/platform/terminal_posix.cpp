#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/terminal.h"

namespace talvex {
namespace {

struct termios saved_mode;
volatile std::sig_atomic_t mode_changed = 0;

// An interrupt while echo is off must not leave the user's terminal blind.
extern "C" void restore_and_end(int signal) {
  if (mode_changed) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_mode);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Echo off while it lives, with the interrupt handlers that turn it back on.
class EchoOff {
 public:
  EchoOff() {
    if (::tcgetattr(STDIN_FILENO, &saved_mode) != 0) return;
    old_int_ = std::signal(SIGINT, restore_and_end);
    old_term_ = std::signal(SIGTERM, restore_and_end);
    struct termios quiet = saved_mode;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    mode_changed = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (mode_changed) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_mode);
    mode_changed = 0;
    if (old_int_ != SIG_ERR) std::signal(SIGINT, old_int_);
    if (old_term_ != SIG_ERR) std::signal(SIGTERM, old_term_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  void (*old_int_)(int) = SIG_ERR;
  void (*old_term_)(int) = SIG_ERR;
};

void write_all(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

bool input_is_terminal() noexcept { return ::isatty(STDIN_FILENO) == 1; }

std::optional<std::string> read_secret_line(const std::string& prompt) {
  if (!input_is_terminal()) return std::nullopt;
  // Echo goes off before the prompt shows, so that nothing typed after it is ever echoed.
  EchoOff quiet;
  write_all(STDERR_FILENO, prompt);
  std::string line;
  // Byte by byte, so that nothing after the line is taken from the terminal's queue.
  for (;;) {
    char c = 0;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace talvex
