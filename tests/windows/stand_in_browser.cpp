// A browser for the Wine tests of the window: installed where Edge would be, it records the
// command line it was started with (UTF-8, in "launched.txt" beside itself) and ends, so that a
// test can check what the program asked a browser to open.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
  wchar_t own[32768];
  const DWORD size = GetModuleFileNameW(nullptr, own, sizeof own / sizeof own[0]);
  std::wstring record(own, size);
  record = record.substr(0, record.find_last_of(L'\\') + 1) + L"launched.txt";
  const wchar_t* line = GetCommandLineW();
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(bytes > 0 ? bytes - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line, -1, text.data(), bytes, nullptr, nullptr);
  FILE* out = _wfopen(record.c_str(), L"wb");
  if (!out) return 1;
  std::fputs(text.c_str(), out);
  std::fputs("\n", out);
  return std::fclose(out) == 0 ? 0 : 1;
}
