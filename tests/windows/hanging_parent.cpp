// A program for the Wine test of run_and_wait's limit that hangs with a child of its own, as a
// browser whose helper processes hang would. "parent FILE" starts itself as "child", writes the
// child's process id into FILE and waits for ever; "child" waits for ever; "exit N" ends with
// the status N.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int start_child_and_hang(const wchar_t* pid_file) {
  wchar_t own[32768];
  const DWORD size = GetModuleFileNameW(nullptr, own, sizeof own / sizeof own[0]);
  std::wstring line = L"\"" + std::wstring(own, size) + L"\" child";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &child)) {
    return 2;
  }
  FILE* out = _wfopen(pid_file, L"wb");
  if (!out) return 3;
  std::fprintf(out, "%lu", static_cast<unsigned long>(child.dwProcessId));
  if (std::fclose(out) != 0) return 3;
  Sleep(INFINITE);
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 1;
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"parent" && argc > 2) return start_child_and_hang(argv[2]);
  if (mode == L"child") Sleep(INFINITE);
  if (mode == L"exit" && argc > 2) return static_cast<int>(std::wcstol(argv[2], nullptr, 10));
  return 1;
}
