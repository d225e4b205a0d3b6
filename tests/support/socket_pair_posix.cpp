/*
 * Makes the pair with one socketpair call on Unix-domain stream sockets, throwing before either
 * member is set.
 */
#include <sys/socket.h>

#include <stdexcept>

#include "support/socket_pair.h"

namespace talvex::testing {

SocketPair::SocketPair() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) throw std::runtime_error("socketpair");
  client = ends[0];
  server = ends[1];
}

}  // namespace talvex::testing
