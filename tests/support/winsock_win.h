#pragma once

// Winsock for the tests' own sockets. Include only from _win.cpp files.

#include <winsock2.h>

#include <stdexcept>

namespace talvex::testing {

// Starts Winsock once for the test program and never stops it: the sockets of a test may
// outlive any one call. Throws std::runtime_error when Windows refuses.
inline void start_winsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup");
}

}  // namespace talvex::testing
