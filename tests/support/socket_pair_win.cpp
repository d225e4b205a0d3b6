/*
 * Builds a connected pair over loopback TCP: a listener takes a port, the client connects to it,
 * and accept yields the server's end. The listener is closed once that one connection is made or
 * has failed.
 */
#include <winsock2.h>

#include <stdexcept>

#include "support/socket_pair.h"
#include "support/winsock_win.h"
#include "window/server_socket.h"

namespace talvex::testing {
namespace {

// Windows has no socketpair: a listener on a free loopback port takes the one connection.
socket_t listen_on_loopback(sockaddr_in& address) {
  socket_t listening = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listening == INVALID_SOCKET) throw std::runtime_error("socket");
  // The zeroed address has port 0, so bind picks a free port; getsockname then writes that port
  // back for the caller to connect to.
  address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  if (bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listening, 1) != 0 ||
      getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close_socket(listening);
    throw std::runtime_error("listen on loopback");
  }
  return listening;
}

}  // namespace

SocketPair::SocketPair() {
  start_winsock();
  sockaddr_in address;
  socket_t listening = listen_on_loopback(address);
  client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // One thread can do both steps, because the listener's backlog completes the connection before
  // accept is called.
  const bool connected =
      client != INVALID_SOCKET &&
      connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  server = connected ? accept(listening, nullptr, nullptr) : INVALID_SOCKET;
  close_socket(listening);
  if (server == INVALID_SOCKET) {
    // The destructor does not run for an object whose constructor throws, so the client must be
    // closed here.
    if (client != INVALID_SOCKET) close_socket(client);
    throw std::runtime_error("connect on loopback");
  }
}

}  // namespace talvex::testing
