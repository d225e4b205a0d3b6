#include <winsock2.h>

#include "window/server_socket.h"

namespace talvex {

void widen_listen_backlog(socket_t listening) noexcept {
  if (listening != INVALID_SOCKET) ::listen(listening, SOMAXCONN);
}

}  // namespace talvex
