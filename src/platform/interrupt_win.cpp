#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "platform/files.h"
#include "platform/interrupt.h"

namespace talvex {
namespace {

std::mutex guarded_lock;
std::condition_variable handler_left;
InterruptCleanup* guarded = nullptr;  // the live guard, under guarded_lock
int handlers_inside = 0;              // handlers using `guarded`, under guarded_lock

// The console calls this on a thread of its own, where ordinary code may run: the folder is
// removed here and the process ends with the status a POSIX shell would report.
BOOL WINAPI on_console_event(DWORD event) {
  // Ctrl-C is the interrupt (130); Ctrl-Break, closing the console, logging off and shutting
  // down are termination requests (143).
  const int status = event == CTRL_C_EVENT ? 128 + 2 : 128 + 15;
  InterruptCleanup* guard = nullptr;
  {
    std::lock_guard<std::mutex> hold(guarded_lock);
    if (guarded == nullptr) return FALSE;
    guard = guarded;
    ++handlers_inside;
  }
  if (!guard->wait_for_gentle_end(status)) {
    guard->remove_folder();
    static const char text[] = "Interrupted.\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, sizeof text - 1, &written, nullptr);
    ExitProcess(status);
  }
  {
    std::lock_guard<std::mutex> hold(guarded_lock);
    --handlers_inside;
  }
  handler_left.notify_all();
  return TRUE;
}

}  // namespace

InterruptCleanup::InterruptCleanup(std::filesystem::path folder) : folder_(std::move(folder)) {
  {
    std::lock_guard<std::mutex> hold(guarded_lock);
    guarded = this;
  }
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptCleanup::~InterruptCleanup() {
  {
    std::lock_guard<std::mutex> hold(guarded_lock);
    guarded = nullptr;
  }
  mark_ended();
  // A handler waiting in wait_for_gentle_end still uses this guard.
  std::unique_lock<std::mutex> hold(guarded_lock);
  handler_left.wait(hold, [] { return handlers_inside == 0; });
  hold.unlock();
  SetConsoleCtrlHandler(on_console_event, FALSE);
}

}  // namespace talvex
