#pragma once

namespace talvex {

// While it lives, an interrupt (Ctrl-C) or a termination request only raises a flag that the
// program reads (raised()), so that it can wind up on its own; a second one ends the program the
// usual way. One at a time, made on the main thread. Per platform: POSIX's SIGINT and SIGTERM;
// Windows' console events (Ctrl-C, Ctrl-Break, the console closed, logging off, shutting down).
// For the last three Windows ends the program as soon as the handler returns, so there the
// handler holds on until the flag is destroyed, a few seconds at most.
class StopFlag {
 public:
  StopFlag();
  ~StopFlag();
  StopFlag(const StopFlag&) = delete;
  StopFlag& operator=(const StopFlag&) = delete;

  bool raised() const;
};

}  // namespace talvex
