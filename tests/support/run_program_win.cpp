#include <windows.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/process.h"
#include "platform/wide.h"
#include "support/run_program.h"

namespace talvex::testing {
namespace {

// Closes a handle on every way out.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void reset() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

// A pipe whose `child` end is inherited and whose `ours` end is not.
struct Pipe {
  Handle ours, child;
  explicit Pipe(bool child_reads) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 0)) throw std::runtime_error("CreatePipe");
    ours.h = child_reads ? write : read;
    child.h = child_reads ? read : write;
    SetHandleInformation(ours.h, HANDLE_FLAG_INHERIT, 0);
  }
};

std::wstring environment_block(const std::map<std::string, std::string>& env) {
  std::wstring block;
  for (const auto& [name, value] : env) block += widen(name + "=" + value) + L'\0';
  return block + L'\0';
}

// The C runtime writes a program's "\n" to a pipe as "\r\n" (text mode): read back as "\n",
// the output compares with what the same program prints elsewhere.
void read_all(HANDLE from, std::string& into) {
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0) into.append(buffer, n);
  std::string lines;
  for (std::size_t at = 0; at < into.size(); ++at) {
    if (!(into[at] == '\r' && at + 1 < into.size() && into[at + 1] == '\n')) lines += into[at];
  }
  into = std::move(lines);
}

}  // namespace

// A signal after some output, and the unprivileged user, are POSIX's: asked for, they throw.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  if (!options.signal_after_output.empty() || options.unprivileged) {
    throw std::logic_error("run_program: signals and another user are POSIX's");
  }
  std::vector<std::wstring> argv{widen(program)};
  for (const std::string& arg : args) argv.push_back(widen(arg));
  std::wstring line = windows_command_line(argv);
  std::wstring env = environment_block(options.env);
  const std::wstring cwd = options.cwd ? options.cwd->native() : std::wstring();

  Pipe out(false), err(false), in(true);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = in.child.h;
  start.hStdOutput = out.child.h;
  start.hStdError = err.child.h;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                      env.data(), cwd.empty() ? nullptr : cwd.c_str(), &start, &info)) {
    throw std::runtime_error("CreateProcessW " + program + ": error " +
                             std::to_string(GetLastError()));
  }
  Handle process(info.hProcess), thread(info.hThread);
  out.child.reset();
  err.child.reset();
  in.child.reset();

  RunResult result;
  std::thread out_reader(read_all, out.ours.h, std::ref(result.out));
  std::thread err_reader(read_all, err.ours.h, std::ref(result.err));
  if (options.input) {
    DWORD written = 0;
    WriteFile(in.ours.h, options.input->data(), static_cast<DWORD>(options.input->size()),
              &written, nullptr);
  }
  in.ours.reset();
  const DWORD limit = options.time_limit ? static_cast<DWORD>(options.time_limit->count())
                                         : INFINITE;
  if (WaitForSingleObject(process.h, limit) == WAIT_TIMEOUT) {
    TerminateProcess(process.h, 137);
    result.timed_out = true;
    WaitForSingleObject(process.h, INFINITE);
  }
  out_reader.join();
  err_reader.join();
  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  result.status = static_cast<int>(code);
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

}  // namespace talvex::testing
