/*
 * Winsock side of the window server's socket calls; each wrapper makes one call and lets a failure
 * show in its result at most.
 */
#include <winsock2.h>

#include <climits>

#include "window/server_socket.h"

namespace talvex {

void widen_listen_backlog(socket_t listening) noexcept {
  if (listening != INVALID_SOCKET) ::listen(listening, SOMAXCONN);
}

bool wait_socket(socket_t sock, bool for_writing, std::chrono::milliseconds timeout) noexcept {
  WSAPOLLFD p{sock, static_cast<SHORT>(for_writing ? POLLWRNORM : POLLRDNORM), 0};
  // A negative timeout would make WSAPoll wait without end, so it becomes 0, a single immediate
  // look.
  const auto ms = timeout.count() < 0 ? 0 : timeout.count() > INT_MAX ? INT_MAX : timeout.count();
  return ::WSAPoll(&p, 1, static_cast<INT>(ms)) > 0;
}

long receive_some(socket_t sock, char* data, std::size_t size) noexcept {
  // Winsock takes the length as an int, so a larger size is cut to INT_MAX.
  const int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
  return ::recv(sock, data, chunk, 0);
}

long send_some(socket_t sock, const char* data, std::size_t size) noexcept {
  const int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
  return ::send(sock, data, chunk, 0);
}

void shut_socket(socket_t sock, bool both) noexcept { ::shutdown(sock, both ? SD_BOTH : SD_SEND); }

void close_socket(socket_t sock) noexcept { ::closesocket(sock); }

}  // namespace talvex
