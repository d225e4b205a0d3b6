/*
 * The Winsock counterpart of the POSIX send_raw: it sends the bytes over a fresh loopback
 * connection, reads until close or failure, and lets parse_reply split the result.
 */
#include <winsock2.h>

#include <stdexcept>

#include "support/http_client.h"
#include "support/winsock_win.h"

namespace talvex::testing {

HttpReply send_raw(int port, const std::string& bytes, bool close_sending) {
  // Winsock must be started before the first socket call in the process.
  start_winsock();
  SOCKET sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (sock == INVALID_SOCKET) throw std::runtime_error("socket");
  // Windows takes this option as a DWORD of milliseconds, not a timeval; it limits each recv
  // separately.
  const DWORD timeout_ms = 10000;
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
             sizeof timeout_ms);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(sock);
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = send(sock, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    // A failed send only ends the sending, since the server may already have answered.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  if (close_sending) shutdown(sock, SD_SEND);
  std::string raw;
  char buffer[65536];
  for (;;) {
    const int n = recv(sock, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  closesocket(sock);
  return parse_reply(raw);
}

}  // namespace talvex::testing
