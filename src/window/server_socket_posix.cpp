#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>

#include "window/server_socket.h"

namespace talvex {

void widen_listen_backlog(socket_t listening) noexcept {
  // Listening again on a listening socket only changes the length of its queue.
  if (listening >= 0) ::listen(listening, SOMAXCONN);
}

bool wait_socket(socket_t sock, bool for_writing, std::chrono::milliseconds timeout) noexcept {
  pollfd p{sock, static_cast<short>(for_writing ? POLLOUT : POLLIN), 0};
  const auto ms = timeout.count() < 0 ? 0 : timeout.count() > INT_MAX ? INT_MAX : timeout.count();
  return ::poll(&p, 1, static_cast<int>(ms)) > 0;
}

long receive_some(socket_t sock, char* data, std::size_t size) noexcept {
  return static_cast<long>(::recv(sock, data, size, 0));
}

long send_some(socket_t sock, const char* data, std::size_t size) noexcept {
#ifdef MSG_NOSIGNAL
  return static_cast<long>(::send(sock, data, size, MSG_NOSIGNAL));
#else
  // macOS has no MSG_NOSIGNAL; the socket's SO_NOSIGPIPE, set here, does the same.
  int on = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
  return static_cast<long>(::send(sock, data, size, 0));
#endif
}

void shut_socket(socket_t sock, bool both) noexcept { ::shutdown(sock, both ? SHUT_RDWR : SHUT_WR); }

void close_socket(socket_t sock) noexcept { ::close(sock); }

}  // namespace talvex
