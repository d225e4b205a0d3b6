#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/background_program.h"
#include "support/child_process_win.h"

namespace talvex::testing {

// Windows has no poll on a pipe: a thread of ours reads the program's output as it comes.
struct BackgroundProgram::Process {
  Handle process;
  Handle out;
  std::mutex lock;
  std::condition_variable grown;
  std::string read;    // guarded by lock, as the program wrote it
  bool ended = false;  // guarded by lock: the program closed its output
  std::thread reader;

  void read_output() {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(out.h, buffer, sizeof buffer, &n, nullptr) && n > 0) {
      std::lock_guard hold(lock);
      read.append(buffer, n);
      grown.notify_all();
    }
    std::lock_guard hold(lock);
    ended = true;
    grown.notify_all();
  }
};

BackgroundProgram::BackgroundProgram(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env)
    : process_(std::make_unique<Process>()) {
  Pipe out(false);
  Handle null(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr));
  SetHandleInformation(null.h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  process_->process.h =
      start_program(program, args, env, std::nullopt, {null.h, out.child.h, null.h});
  out.child.reset();
  process_->out.h = out.ours.h;
  out.ours.h = nullptr;
  process_->reader = std::thread([this] { process_->read_output(); });
}

BackgroundProgram::~BackgroundProgram() {
  if (running()) {
    TerminateProcess(process_->process.h, 137);
    wait(std::chrono::seconds(5));
  }
  process_->reader.join();
}

// The C runtime's "\r\n" line breaks are given back as "\n", as the same program prints them
// elsewhere.
std::optional<std::string> BackgroundProgram::wait_for_output(const std::string& text,
                                                              std::chrono::milliseconds timeout) {
  std::unique_lock hold(process_->lock);
  const bool found = process_->grown.wait_for(hold, timeout, [&] {
    output_ = without_crlf(process_->read);
    return output_.find(text) != std::string::npos || process_->ended;
  });
  if (!found || output_.find(text) == std::string::npos) return std::nullopt;
  return output_;
}

void BackgroundProgram::signal(int number) { send_console_event(process_->process.h, number); }

std::optional<int> BackgroundProgram::wait(std::chrono::milliseconds timeout) {
  if (!status_ && WaitForSingleObject(process_->process.h, static_cast<DWORD>(timeout.count())) ==
                      WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(process_->process.h, &code);
    status_ = static_cast<int>(code);
  }
  return status_;
}

bool BackgroundProgram::running() { return !wait(std::chrono::milliseconds(0)).has_value(); }

}  // namespace talvex::testing
