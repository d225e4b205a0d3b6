#include <windows.h>

#include "platform/terminal.h"
#include "platform/wide.h"

namespace talvex {
namespace {

// Echo off on the console while it lives; the console itself restores its mode when the
// process ends, so an interrupt needs no handler here.
class EchoOff {
 public:
  explicit EchoOff(HANDLE input) : input_(input) {
    if (!GetConsoleMode(input_, &saved_)) return;
    changed_ = SetConsoleMode(input_, (saved_ & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT) != 0;
  }
  ~EchoOff() {
    if (changed_) SetConsoleMode(input_, saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  HANDLE input_;
  DWORD saved_ = 0;
  bool changed_ = false;
};

HANDLE console_input() { return GetStdHandle(STD_INPUT_HANDLE); }

}  // namespace

bool input_is_terminal() noexcept {
  DWORD mode = 0;
  return GetConsoleMode(console_input(), &mode) != 0;
}

std::optional<std::string> read_secret_line(const std::string& prompt) {
  if (!input_is_terminal()) return std::nullopt;
  const std::wstring wide_prompt = widen(prompt);
  DWORD written = 0;
  std::wstring line;
  {
    // Echo goes off before the prompt shows, so that nothing typed after it is ever echoed.
    EchoOff quiet(console_input());
    WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), wide_prompt.data(),
                  static_cast<DWORD>(wide_prompt.size()), &written, nullptr);
    wchar_t buffer[256];
    for (;;) {
      DWORD read = 0;
      if (!ReadConsoleW(console_input(), buffer, 256, &read, nullptr) || read == 0) {
        return std::nullopt;
      }
      line.append(buffer, read);
      if (line.find(L'\n') != std::wstring::npos) break;
    }
  }
  WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), L"\r\n", 2, &written, nullptr);
  line.erase(line.find(L'\n'));
  if (!line.empty() && line.back() == L'\r') line.pop_back();
  return narrow(line);
}

}  // namespace talvex
