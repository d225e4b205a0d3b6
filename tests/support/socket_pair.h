#pragma once

#include <httplib.h>

namespace talvex::testing {

// Two connected stream sockets: `client` stands for a program talking to the server, `server`
// for the server's end of that connection. Both are closed with the object. Throws
// std::runtime_error when the system gives no pair.
struct SocketPair {
  socket_t client;
  socket_t server;
  SocketPair();
  ~SocketPair();
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  // Has the server's end been shut? The client's end then reads as ended at once.
  bool cut_off() const;
};

}  // namespace talvex::testing
