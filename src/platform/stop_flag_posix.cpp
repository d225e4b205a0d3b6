#include <csignal>

#include "platform/stop_flag.h"

namespace talvex {
namespace {

volatile std::sig_atomic_t stop_seen = 0;
void (*old_interrupt)(int) = SIG_DFL;
void (*old_termination)(int) = SIG_DFL;

extern "C" void on_stop(int signal) {
  stop_seen = 1;
  // A second Ctrl-C while shutting down ends the program the usual way.
  std::signal(signal, SIG_DFL);
}

}  // namespace

StopFlag::StopFlag() {
  stop_seen = 0;
  old_interrupt = std::signal(SIGINT, on_stop);
  old_termination = std::signal(SIGTERM, on_stop);
}

StopFlag::~StopFlag() {
  std::signal(SIGINT, old_interrupt);
  std::signal(SIGTERM, old_termination);
}

bool StopFlag::raised() const { return stop_seen != 0; }

}  // namespace talvex
