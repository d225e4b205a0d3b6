#include <windows.h>

#include <atomic>

#include "platform/stop_flag.h"

namespace talvex {
namespace {

std::atomic<bool> stop_seen{false};
std::atomic<bool> flag_alive{false};

// The console calls this on a thread of its own. The C runtime's signal() would see only Ctrl-C
// (and Ctrl-Break as SIGBREAK), never a closed console: the program would end there without
// removing its working folder.
BOOL WINAPI on_console_event(DWORD event) {
  // A second request ends the program the usual way.
  if (stop_seen.exchange(true)) return FALSE;
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // The console closed, or the user logs off, or Windows shuts down: the program ends when this
  // returns, so it waits for the program to have wound up (Windows allows about five seconds).
  for (int waited = 0; waited < 50 && flag_alive; ++waited) Sleep(100);
  return TRUE;
}

}  // namespace

StopFlag::StopFlag() {
  stop_seen = false;
  flag_alive = true;
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopFlag::~StopFlag() {
  flag_alive = false;
  SetConsoleCtrlHandler(on_console_event, FALSE);
}

bool StopFlag::raised() const { return stop_seen; }

}  // namespace talvex
