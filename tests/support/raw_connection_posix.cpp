/*
 * Drives one TCP socket to the loopback address; connecting waits, but MSG_DONTWAIT keeps each
 * later send and receive from doing so. The constructor leaves the descriptor in socket_, which
 * the other methods test before use and the destructor closes. A test pairs wait with send_now or
 * receive_now, and closed_by_server builds on a wait of zero.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/raw_connection.h"

namespace talvex::testing {
namespace {

// Descriptor 0 is a valid one, so the mark for "none" is all ones.
constexpr std::uintptr_t NO_SOCKET = static_cast<std::uintptr_t>(-1);

int fd_of(std::uintptr_t socket) { return static_cast<int>(socket); }

}  // namespace

RawConnection::RawConnection(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  socket_ = fd < 0 ? NO_SOCKET : static_cast<std::uintptr_t>(fd);
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // When connecting fails, the descriptor stays in socket_ and the destructor still closes it.
  connected_ = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

RawConnection::~RawConnection() {
  if (socket_ != NO_SOCKET) ::close(fd_of(socket_));
}

long RawConnection::send_now(std::string_view bytes) {
  if (socket_ == NO_SOCKET) return -1;
  // MSG_NOSIGNAL: a server that has closed is an answer here, not a reason to end the test.
  const ssize_t n =
      ::send(fd_of(socket_), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n >= 0) return static_cast<long>(n);
  return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

long RawConnection::receive_now(std::string& into) {
  if (socket_ == NO_SOCKET) return -1;
  char buffer[65536];
  const ssize_t n = ::recv(fd_of(socket_), buffer, sizeof buffer, MSG_DONTWAIT);
  if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
  if (n > 0) return static_cast<long>(n);
  // A recv of 0 is the server's orderly close and gives -1; errno means something only when n is
  // negative.
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
}

RawConnection::Ready RawConnection::wait(int milliseconds, bool sending) {
  if (socket_ == NO_SOCKET) return Ready::nothing;
  pollfd p{fd_of(socket_), static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
  if (::poll(&p, 1, milliseconds) <= 0) return Ready::nothing;
  // Readable is tested first, so a socket ready both ways reports readable. A hang-up or error
  // counts as well, because the next recv then returns at once.
  if (p.revents & (POLLIN | POLLHUP | POLLERR)) return Ready::readable;
  return p.revents & POLLOUT ? Ready::writable : Ready::nothing;
}

bool RawConnection::closed_by_server() {
  if (wait(0, false) != Ready::readable) return false;
  char byte;
  return ::recv(fd_of(socket_), &byte, 1, MSG_DONTWAIT) <= 0;
}

}  // namespace talvex::testing
