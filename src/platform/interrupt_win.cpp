#include <windows.h>

#include <mutex>

#include "platform/files.h"
#include "platform/interrupt.h"

namespace talvex {
namespace {

std::mutex guarded_lock;
const std::filesystem::path* guarded_folder = nullptr;  // the live guard's, under guarded_lock

// The console calls this on a thread of its own, where ordinary code may run: the folder is
// removed here and the process ends with the status a POSIX shell would report.
BOOL WINAPI on_console_event(DWORD event) {
  std::lock_guard<std::mutex> hold(guarded_lock);
  if (guarded_folder == nullptr) return FALSE;
  remove_tree(*guarded_folder);
  static const char text[] = "Interrupted.\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, sizeof text - 1, &written, nullptr);
  // Ctrl-C is the interrupt (130); Ctrl-Break, closing the console, logging off and shutting
  // down are termination requests (143).
  ExitProcess(event == CTRL_C_EVENT ? 128 + 2 : 128 + 15);
}

}  // namespace

InterruptCleanup::InterruptCleanup(std::filesystem::path folder) : folder_(std::move(folder)) {
  {
    std::lock_guard<std::mutex> hold(guarded_lock);
    guarded_folder = &folder_;
  }
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptCleanup::~InterruptCleanup() {
  SetConsoleCtrlHandler(on_console_event, FALSE);
  std::lock_guard<std::mutex> hold(guarded_lock);
  guarded_folder = nullptr;
}

}  // namespace talvex
