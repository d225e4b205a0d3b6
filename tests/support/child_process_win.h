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

// `text` with each "\r\n" as "\n".
inline std::string without_crlf(const std::string& text) {
  std::string lines;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!(text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) lines += text[at];
  }
  return lines;
}

}  // namespace talvex::testing
