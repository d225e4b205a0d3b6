/*
 * Drives one TCP socket to the loopback address through Winsock, made non-blocking after it
 * connects. From then on send_now and receive_now return at once, and the last Winsock error tells
 * "not now" from a lost connection. socket_ carries the SOCKET as an integer, which the methods
 * compare with INVALID_SOCKET before use and the destructor closes.
 */
#include <winsock2.h>

#include "support/raw_connection.h"
#include "support/winsock_win.h"

namespace talvex::testing {
namespace {

SOCKET socket_of(std::uintptr_t socket) { return static_cast<SOCKET>(socket); }

bool would_wait() { return WSAGetLastError() == WSAEWOULDBLOCK; }

}  // namespace

RawConnection::RawConnection(int port) {
  start_winsock();
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  socket_ = static_cast<std::uintptr_t>(s);
  if (s == INVALID_SOCKET) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // Winsock has no per-call "don't wait": the socket itself is made so once connected.
  u_long no_waiting = 1;
  // Made non-blocking any earlier, connect would return before the handshake ends and count as
  // failed. If the switch itself fails, connected_ turns false too, as later calls could block.
  if (connected_) connected_ = ioctlsocket(s, FIONBIO, &no_waiting) == 0;
}

RawConnection::~RawConnection() {
  if (socket_of(socket_) != INVALID_SOCKET) closesocket(socket_of(socket_));
}

long RawConnection::send_now(std::string_view bytes) {
  if (socket_of(socket_) == INVALID_SOCKET) return -1;
  const int n = ::send(socket_of(socket_), bytes.data(), static_cast<int>(bytes.size()), 0);
  if (n >= 0) return n;
  return would_wait() ? 0 : -1;
}

long RawConnection::receive_now(std::string& into) {
  if (socket_of(socket_) == INVALID_SOCKET) return -1;
  char buffer[65536];
  const int n = ::recv(socket_of(socket_), buffer, sizeof buffer, 0);
  if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
  if (n > 0) return n;
  // Only a negative n has an error to look up; 0 is the server's orderly close and gives -1.
  return n < 0 && would_wait() ? 0 : -1;
}

RawConnection::Ready RawConnection::wait(int milliseconds, bool sending) {
  if (socket_of(socket_) == INVALID_SOCKET) return Ready::nothing;
  WSAPOLLFD p{socket_of(socket_), static_cast<short>(POLLRDNORM | (sending ? POLLWRNORM : 0)), 0};
  if (WSAPoll(&p, 1, milliseconds) <= 0) return Ready::nothing;
  if (p.revents & (POLLRDNORM | POLLHUP | POLLERR)) return Ready::readable;
  // Reached only when there is nothing to read and no hang-up or error.
  return p.revents & POLLWRNORM ? Ready::writable : Ready::nothing;
}

bool RawConnection::closed_by_server() {
  if (wait(0, false) != Ready::readable) return false;
  char byte;
  return ::recv(socket_of(socket_), &byte, 1, 0) <= 0;
}

}  // namespace talvex::testing
