#pragma once

#include <httplib.h>

namespace talvex {

// The library listens with a queue of five pending connections, so that a burst of polls beyond
// that is dropped by the system and retried a second later. This lets the listening socket
// queue as many as the system allows. Per platform; failures are ignored.
void widen_listen_backlog(socket_t listening) noexcept;

}  // namespace talvex
