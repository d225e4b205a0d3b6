#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/interrupt.h"

namespace talvex {
namespace {

// SIGUSR2 only wakes the watcher when the guarded section ends.
sigset_t watched_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR2);
  return set;
}

}  // namespace

InterruptCleanup::InterruptCleanup(std::filesystem::path folder) : folder_(std::move(folder)) {
  // The signals are taken out of normal delivery so that a plain thread can do the cleanup,
  // which a signal handler could not do safely.
  sigset_t set = watched_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  watcher_ = std::thread([this, set] {
    int sig = 0;
    while (sigwait(&set, &sig) == 0) {
      if (sig == SIGUSR2) return;
      if (wait_for_gentle_end(128 + sig)) return;
      remove_folder();
      static const char text[] = "Interrupted.\n";
      (void)!write(STDERR_FILENO, text, sizeof text - 1);
      _exit(128 + sig);  // the status a shell reports for a process ended by that signal
    }
  });
}

InterruptCleanup::~InterruptCleanup() {
  mark_ended();
  // A watcher that has already returned left the signal pending on a thread that is gone.
  pthread_kill(watcher_.native_handle(), SIGUSR2);
  watcher_.join();
  sigset_t set = watched_signals();
  sigdelset(&set, SIGUSR2);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace talvex
