#pragma once

// A TCP connection to a local server that a test drives a step at a time, never waiting unless
// asked to: clients that stay silent, send a byte now and then, or flood the server while reading
// what it answers. Per system (_posix, _win).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace talvex::testing {

class RawConnection {
 public:
  // Connects to 127.0.0.1:<port>; connected() says whether that worked.
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  // Sends what of `bytes` the socket takes at once: how many bytes, 0 when it takes none now,
  // -1 when the connection refuses them (closed or reset by the server).
  long send_now(std::string_view bytes);
  // Appends what has arrived to `into` without waiting: how many bytes, 0 when none has yet,
  // -1 when the server has closed or reset the connection.
  long receive_now(std::string& into);

  // Waits at most `milliseconds` for something to read, or the end of the connection, or (when
  // `sending`) room to send.
  enum class Ready { nothing, readable, writable };
  Ready wait(int milliseconds, bool sending);

  // Has the server closed its side? Reads (and drops) one byte when one has come instead.
  bool closed_by_server();

 private:
  // The system's socket: an int on POSIX, a SOCKET (pointer-sized) on Windows.
  std::uintptr_t socket_;
  bool connected_ = false;
};

}  // namespace talvex::testing
