#include <sys/socket.h>

#include "window/server_socket.h"

namespace talvex {

void widen_listen_backlog(socket_t listening) noexcept {
  // Listening again on a listening socket only changes the length of its queue.
  if (listening >= 0) ::listen(listening, SOMAXCONN);
}

}  // namespace talvex
