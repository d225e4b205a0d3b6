/*
 * Makes the window's two secrets and checks presented text against them. make_session draws both
 * from OpenSSL's random source as Base64 text; redeem then accepts the first once, guarded by an
 * atomic flag, and is_secret compares the second.
 */
#include "window/session.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace talvex {
namespace {

std::string base64url(const unsigned char* bytes, std::size_t size) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < size; ++i) {
    bits = (bits << 8) | bytes[i];
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += ALPHABET[(bits >> held) & 63];
    }
  }
  // After the loop 2 or 4 bits can be left, and zeros fill them up to six: 32 bytes are 256 bits,
  // so 42 characters and then one more for the last 4.
  if (held > 0) out += ALPHABET[(bits << (6 - held)) & 63];
  return out;
}

bool same_text(std::string_view given, const std::string& secret) {
  // CRYPTO_memcmp reads the same length from both, so sizes must match first.
  return given.size() == secret.size() &&
         CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

}  // namespace

Session::Session(std::string start_token, std::string secret, std::optional<double> expires)
    : start_token_(std::move(start_token)), secret_(std::move(secret)), expires_(expires) {}

bool Session::redeem(std::string_view token, double now) {
  if (!same_text(token, start_token_)) return false;
  // A wrong or late token returns before the flag is touched, so it does not use up the one
  // redemption.
  if (expires_ && now > *expires_) return false;
  // Only the caller that flips the flag gets the secret, however many arrive at once.
  return !redeemed_.exchange(true);
}

bool Session::is_secret(std::string_view given) const { return same_text(given, secret_); }

std::string make_random_text(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
    throw std::runtime_error("The system's random source failed.");
  }
  return base64url(buffer.data(), buffer.size());
}

std::shared_ptr<Session> make_session(double now, std::optional<double> lifetime) {
  std::optional<double> expires;
  if (lifetime) expires = now + *lifetime;
  return std::make_shared<Session>(make_random_text(12), make_random_text(32), expires);
}

}  // namespace talvex
