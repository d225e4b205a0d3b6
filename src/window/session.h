#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace talvex {

// The window's two secrets.
//
// The start token is the one secret that leaves the program: it is in the page address that a
// browser is started with, where every user of the machine can read it in the process list.
// So it is good for one page load only, and, when the address goes on a command line, only
// for a short time. That one load hands the page the session secret, which from then on
// travels only in the SESSION_HEADER of the page's own requests: never in an address (no
// process list, history or Referer shows it) and never in a cookie (cookies ignore ports, so
// every other server on 127.0.0.1 would receive it, and a page on any local port could plant
// one of the same name).
//
// Any thread may call every member; redeem() succeeds for exactly one caller.
class Session {
 public:
  // `start_token` and `secret` are the two texts; the token is good until it is redeemed, and
  // also only until `expires` (in the window clock's seconds) when that is given.
  Session(std::string start_token, std::string secret, std::optional<double> expires);

  const std::string& start_token() const { return start_token_; }
  // The session secret: only the one page load that redeems the token may show it.
  const std::string& secret() const { return secret_; }

  // True for the first call that presents the start token before it expires; false for every
  // other call, before or after, whatever it presents.
  bool redeem(std::string_view token, double now);
  // Whether `given` is the session secret, in a time that does not depend on where it differs.
  bool is_secret(std::string_view given) const;

 private:
  const std::string start_token_;
  const std::string secret_;
  const std::optional<double> expires_;
  std::atomic<bool> redeemed_{false};
};

// The request header that carries the session secret.
inline constexpr const char* SESSION_HEADER = "X-Talvex-Session";

// How long a start token put on a command line stays good, in seconds: long enough for a
// browser to start on a slow machine, short enough that a token read later is worthless.
inline constexpr double START_TOKEN_LIFETIME = 60.0;

// `bytes` random bytes from the system's secure source in URL-safe Base64 without padding.
// Throws std::runtime_error when the source fails.
std::string make_random_text(std::size_t bytes);

// A new Session: a 16-character start token (12 random bytes) and a 43-character secret (32
// random bytes); the token expires `lifetime` seconds after `now` when a lifetime is given.
// Throws std::runtime_error when the random source fails.
std::shared_ptr<Session> make_session(double now, std::optional<double> lifetime);

}  // namespace talvex
