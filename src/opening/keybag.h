#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "opening/backup_crypto.h"
#include "opening/encrypted_reader.h"

namespace talvex {

// One protection class's record in a backup keybag.
struct KeybagClass {
  std::uint32_t protection_class = 0;  // CLAS
  std::uint32_t wrap = 0;              // WRAP: bit 1 device key, bit 2 password key
  std::uint32_t key_type = 0;          // KTYP: 0 AES, 1 Curve25519
  std::string wrapped_key;             // WPKY; empty when the record carries none
};

// The backup keybag of an encrypted iPhone backup (the BackupKeyBag of its Manifest.plist).
struct Keybag {
  std::uint32_t version = 0;  // VERS
  std::uint32_t type = 0;     // TYPE: 1 for backups
  std::string uuid;           // the keybag's own UUID
  std::string salt;           // SALT, for the SHA-1 round
  std::uint32_t iterations = 0;                  // ITER
  std::optional<std::string> dp_salt;            // DPSL, for the SHA-256 round of iOS 10.2+
  std::optional<std::uint32_t> dp_iterations;    // DPIC
  std::optional<std::uint32_t> dp_wrap;          // DPWT
  std::vector<KeybagClass> classes;              // in the keybag's order
};

// Class keys by protection class.
using ClassKeys = std::map<std::uint32_t, SecretKey>;

// Parses the tag-length-value keybag. Unknown tags are skipped and a truncated trailing item
// ends the keybag. Throws std::runtime_error when SALT or ITER is missing or malformed, or when
// a known number field is not 4 bytes long.
Keybag parse_keybag(std::string_view tlv);

// The key encryption key for `password` (its UTF-8 bytes): PBKDF2-HMAC-SHA256 over DPSL and
// DPIC, then PBKDF2-HMAC-SHA1 over SALT and ITER, or the SHA-1 round alone on the raw password
// when the keybag has no DPSL (backups before iOS 10.2). Slow by design: seconds for a
// current backup. Throws std::runtime_error for a keybag whose counts are unusable.
SecretKey derive_key_encryption_key(const Keybag& keybag, std::string_view password);

// Unwraps the class keys that the password alone protects (WRAP 2). The others also need the
// device's own key and are skipped. Throws WrongPasswordError at the first class key that fails
// the integrity check, std::runtime_error when the keybag holds no such class key or a record
// is malformed.
ClassKeys unwrap_class_keys(const Keybag& keybag, const SecretKey& kek);

// Unwraps a key stored as a 4-byte little-endian protection class followed by the wrapped key
// (ManifestKey, a file's EncryptionKey) with that class's key. `what` names the key in
// messages. Throws std::runtime_error when the blob is malformed, the class has no usable key
// or the unwrap fails.
SecretKey unwrap_protected_key(const ClassKeys& keys, std::string_view blob,
                               const std::string& what);

}  // namespace talvex
