/*
 * Closes both ends, and takes a client end that is readable at once, with nothing sent, as cut
 * off.
 */
#include "support/socket_pair.h"

#include <chrono>

#include "window/server_socket.h"

namespace talvex::testing {

SocketPair::~SocketPair() {
  close_socket(client);
  close_socket(server);
}

bool SocketPair::cut_off() const {
  return wait_socket(client, false, std::chrono::milliseconds(0));
}

}  // namespace talvex::testing
