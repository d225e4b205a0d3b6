#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/child_process_win.h"
#include "support/run_program.h"

namespace talvex::testing {
namespace {

// The program's output as it comes, read by one thread per stream: once either stream shows the
// text a kill waits for, the process is ended.
struct Watched {
  Watched(HANDLE watched, const RunOptions& asked) : process(watched), options(asked) {}
  HANDLE process;
  const RunOptions& options;
  std::mutex lock;
  std::string raw_out, raw_err;  // guarded by lock, as the program wrote them
  bool signalled = false;        // guarded by lock

  // A kill ends the process with the status the shell reports for a POSIX program that SIGKILL
  // ended; an interrupt or a termination request arrives as its console event.
  void signal() {
    if (options.signal == KILL_SIGNAL) {
      TerminateProcess(process, 128 + KILL_SIGNAL);
    } else {
      send_console_event(process, options.signal);
    }
  }

  // The C runtime writes a program's "\n" to a pipe as "\r\n" (text mode): read back as "\n",
  // the output compares with what the same program prints elsewhere.
  void read_all(HANDLE from, std::string Watched::*into) {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0) {
      std::lock_guard hold(lock);
      (this->*into).append(buffer, n);
      if (!signalled && options.signal && !options.signal_after_output.empty() &&
          (without_crlf(raw_out).find(options.signal_after_output) != std::string::npos ||
           without_crlf(raw_err).find(options.signal_after_output) != std::string::npos)) {
        signal();
        signalled = true;
      }
    }
  }
};

}  // namespace

// Signals other than a kill, an interrupt and a termination request, and the unprivileged user,
// are POSIX's: asked for, they throw.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  const bool known = options.signal == KILL_SIGNAL || options.signal == 2 || options.signal == 15;
  if ((!options.signal_after_output.empty() && !known) || options.unprivileged) {
    throw std::logic_error("run_program: that signal, and another user, are POSIX's");
  }
  Pipe out(false), err(false), in(true);
  Handle process(start_program(program, args, options.env, options.cwd,
                               {in.child.h, out.child.h, err.child.h}));
  out.child.reset();
  err.child.reset();
  in.child.reset();

  Watched watched(process.h, options);
  std::thread out_reader(&Watched::read_all, &watched, out.ours.h, &Watched::raw_out);
  std::thread err_reader(&Watched::read_all, &watched, err.ours.h, &Watched::raw_err);
  if (options.input) {
    DWORD written = 0;
    WriteFile(in.ours.h, options.input->data(), static_cast<DWORD>(options.input->size()),
              &written, nullptr);
  }
  in.ours.reset();
  RunResult result;
  const DWORD limit = options.time_limit ? static_cast<DWORD>(options.time_limit->count())
                                         : INFINITE;
  if (WaitForSingleObject(process.h, limit) == WAIT_TIMEOUT) {
    TerminateProcess(process.h, 128 + KILL_SIGNAL);
    result.timed_out = true;
    WaitForSingleObject(process.h, INFINITE);
  }
  out_reader.join();
  err_reader.join();
  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  result.status = static_cast<int>(code);
  result.signalled = watched.signalled && options.signal == KILL_SIGNAL;
  result.out = without_crlf(watched.raw_out);
  result.err = without_crlf(watched.raw_err);
  return result;
}

RunResult run_on_terminal(const std::string&, const std::vector<std::string>&, const RunOptions&,
                          const std::vector<std::pair<std::string, std::string>>&) {
  throw std::logic_error("run_on_terminal: no pseudo-terminals on Windows");
}

// What a Windows program needs to start and find its folders, with the profile folder `home`.
std::map<std::string, std::string> base_env(const std::filesystem::path& home) {
  std::map<std::string, std::string> env;
  for (const char* name : {"PATH", "SystemRoot", "SystemDrive", "windir", "TEMP", "TMP", "TZ",
                           "LANG", "WINEPREFIX"}) {
    if (const char* v = std::getenv(name)) env[name] = v;
  }
  env["HOME"] = env["USERPROFILE"] = narrow(home.native());
  return env;
}

std::map<std::string, std::string> window_env(const std::filesystem::path& home,
                                              const std::filesystem::path& temp,
                                              const std::filesystem::path&) {
  std::map<std::string, std::string> env = base_env(home);
  env["TEMP"] = env["TMP"] = narrow(temp.native());
  return env;
}

}  // namespace talvex::testing
