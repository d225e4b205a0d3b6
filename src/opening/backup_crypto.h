#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/progress.h"

namespace talvex {

// A 256-bit key that wipes its bytes when it ends. Copyable; every copy wipes itself.
class SecretKey {
 public:
  static constexpr std::size_t SIZE = 32;

  SecretKey() = default;
  // Throws std::invalid_argument unless `bytes` holds exactly SIZE bytes.
  explicit SecretKey(std::string_view bytes);
  ~SecretKey();
  SecretKey(const SecretKey& other) = default;
  SecretKey& operator=(const SecretKey& other) = default;

  const unsigned char* data() const { return bytes_.data(); }
  unsigned char* data() { return bytes_.data(); }
  // The key as lowercase hexadecimal digits (for tests and diagnostics).
  std::string hex() const;
  bool operator==(const SecretKey& other) const;

 private:
  std::array<unsigned char, SIZE> bytes_{};
};

// PBKDF2 with HMAC-SHA-256 or HMAC-SHA-1, giving 32 bytes. Throws std::runtime_error when the
// iteration count is 0 or beyond what the library takes, or when the library fails.
SecretKey pbkdf2_sha256(std::string_view password, std::string_view salt,
                        std::uint32_t iterations);
SecretKey pbkdf2_sha1(std::string_view password, std::string_view salt,
                      std::uint32_t iterations);

// Unwraps a 32-byte key wrapped with AES key wrap (RFC 3394, default IV) under `kek`. `wrapped`
// must be 40 bytes (std::runtime_error otherwise). Absent when the integrity check fails, which
// is what a wrong key encryption key gives.
std::optional<SecretKey> aes_unwrap_key(const SecretKey& kek, std::string_view wrapped);

// How decrypt_cbc_file treats the end of the plaintext.
enum class Padding {
  pkcs7,  // remove PKCS#7 padding when it is valid; keep the bytes as they are when it is not
  none,   // write every decrypted byte
};

// Decrypts the AES-256-CBC ciphertext (IV of zero bytes) in file `from` into a new file `to`
// (created or replaced), in bounded memory however large the file is. Returns false when
// Padding::pkcs7 was asked for and the padding was not valid (the data is then kept whole).
// Throws std::runtime_error when a file cannot be read or written, or when the ciphertext's
// length is not a whole number of blocks (a truncated file). `stop` (may be empty, must not
// throw) is asked before each piece of DECRYPT_STOP_BLOCK bytes; once it answers true Stopped is
// thrown, and what `to` holds by then is the caller's to remove.
bool decrypt_cbc_file(const SecretKey& key, const std::filesystem::path& from,
                      const std::filesystem::path& to, Padding padding,
                      const CancelCheck& stop = {});

// The piece decrypt_cbc_file reads, decrypts and writes at a time, asking its stop before each:
// large enough to keep the cipher busy, small enough that a multi-gigabyte video never has to
// fit in memory and that a stop is heard within a fraction of a second.
inline constexpr std::size_t DECRYPT_STOP_BLOCK = std::size_t{1} << 20;

}  // namespace talvex
