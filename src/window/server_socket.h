#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>

namespace talvex {

// The few socket calls of the window's server, per platform. None throws; failures show in
// the results.

// The library listens with a queue of five pending connections, so that a burst of polls beyond
// that is dropped by the system and retried a second later. This lets the listening socket
// queue as many as the system allows. Failures are ignored.
void widen_listen_backlog(socket_t listening) noexcept;

// Waits at most `timeout` until the socket has bytes to read (or has ended), or, with
// `for_writing`, until it can take more bytes. Returns whether it can.
bool wait_socket(socket_t sock, bool for_writing, std::chrono::milliseconds timeout) noexcept;

// One receive or send of at most `size` bytes: the number of bytes moved, 0 when the peer has
// ended, -1 on failure. Sending to a closed peer fails rather than raising a signal.
long receive_some(socket_t sock, char* data, std::size_t size) noexcept;
long send_some(socket_t sock, const char* data, std::size_t size) noexcept;

// Ends the sending direction, or both: a thread waiting on the socket then wakes up.
void shut_socket(socket_t sock, bool both) noexcept;
void close_socket(socket_t sock) noexcept;

}  // namespace talvex
