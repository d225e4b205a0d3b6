#pragma once

// What the Windows side of the tests' program runners share. Include only from _win.cpp files.

#include <windows.h>

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/wide.h"

namespace talvex::testing {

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

inline std::wstring environment_block(const std::map<std::string, std::string>& env) {
  std::wstring block;
  for (const auto& [name, value] : env) block += widen(name + "=" + value) + L'\0';
  return block + L'\0';
}

// The standard input, output and error a started program is given.
struct ChildHandles {
  HANDLE in, out, err;
};

// Starts `program` with `args`, the whole environment `env` and, when given, the current folder
// `cwd`; returns the process handle, which the caller closes. Throws std::runtime_error when
// Windows refuses.
inline HANDLE start_program(const std::string& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env,
                            const std::optional<std::filesystem::path>& cwd,
                            const ChildHandles& handles) {
  std::vector<std::wstring> argv{widen(program)};
  for (const std::string& arg : args) argv.push_back(widen(arg));
  std::wstring line = windows_command_line(argv);
  std::wstring block = environment_block(env);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = handles.in;
  start.hStdOutput = handles.out;
  start.hStdError = handles.err;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                      block.data(), cwd ? cwd->c_str() : nullptr, &start, &info)) {
    throw std::runtime_error("CreateProcessW " + program + ": error " +
                             std::to_string(GetLastError()));
  }
  CloseHandle(info.hThread);
  return info.hProcess;
}

// Stands for the POSIX signal `number` the way Windows asks a program to stop: SIGINT is Ctrl-C;
// SIGTERM is Ctrl-Break, which the program takes for a termination request, as it takes closing
// its console. The event reaches `process` as Windows delivers it, on a new thread of the process
// that starts at the system's CtrlRoutine with the event and calls the program's console
// handlers: GenerateConsoleCtrlEvent reaches only programs on the sender's own console, which
// under Wine no other program shares. Throws std::logic_error for other signals and
// std::runtime_error when Windows refuses.
inline void send_console_event(HANDLE process, int number) {
  if (number != 2 && number != 15) {
    throw std::logic_error("send_console_event: only SIGINT and SIGTERM have a console event");
  }
  const DWORD event = number == 2 ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
  // The system's libraries lie at the same address in every process of a session.
  HMODULE base = GetModuleHandleW(L"kernelbase.dll");
  FARPROC routine = base ? GetProcAddress(base, "CtrlRoutine") : nullptr;
  if (!routine) throw std::runtime_error("send_console_event: no CtrlRoutine");
  HANDLE thread = CreateRemoteThread(
      process, nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(routine)),
      reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0, nullptr);
  if (!thread) {
    throw std::runtime_error("send_console_event: CreateRemoteThread: error " +
                             std::to_string(GetLastError()));
  }
  CloseHandle(thread);
}

// `text` with each "\r\n" as "\n".
inline std::string without_crlf(const std::string& text) {
  std::string lines;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!(text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) lines += text[at];
  }
  return lines;
}

}  // namespace talvex::testing
