#pragma once

// Builds Android backup containers and key files in memory, so that tests of the decryptor and
// of the Android opener need no binary fixtures. The layouts are written from the container
// description, independently of the decryptor's own reading code.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "opening/android_crypt.h"

namespace talvex::testing {

using Bytes32 = std::array<std::uint8_t, 32>;
using Bytes16 = std::array<std::uint8_t, 16>;

struct ContainerOptions {
  AndroidFormat format = AndroidFormat::crypt15;
  Bytes16 iv = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
  // crypt12 and crypt14 repeat the account's salts from the key file.
  Bytes32 server_salt{};
  Bytes16 google_id_salt{};
  std::string app_version = "2.24.9.77";
  // crypt14 only: write the length as one byte followed by the 0x01 flag byte, as older tools
  // describe it, instead of a varint. The header must then be shorter than 128 bytes.
  bool length_byte_and_flag = false;
};

// A complete container holding `plaintext` exactly as given (compress it first with
// zlib_compress for a realistic one), encrypted with `aes_key` (for crypt15 the derived key,
// AndroidKey::aes_key, not the 64 digits).
std::string build_android_container(const std::string& plaintext, const Bytes32& aes_key,
                                    const ContainerOptions& options = {});

// `header` (the length prefix included) followed by `plaintext` under AES-256-GCM with the
// 16-byte `iv`, the tag, the MD5 of everything before it, and `after_md5` (crypt12's four bytes).
std::string seal_android_container(const std::string& header, const Bytes16& iv,
                                   const std::string& plaintext, const Bytes32& aes_key,
                                   const std::string& after_md5 = "");

// Protobuf pieces for hand-made headers.
std::string proto_varint(std::uint64_t value);
std::string proto_varint_field(std::uint32_t field, std::uint64_t value);
std::string proto_bytes_field(std::uint32_t field, std::string_view bytes);
// `message` with its varint length in front, as a container header starts.
std::string length_prefixed(const std::string& message);

// The zlib stream (RFC 1950) of `data`.
std::string zlib_compress(const std::string& data, int level = 1);

// `size` bytes that begin with "SQLite format 3\0" followed by deterministic filler; `seed`
// picks the filler, and a `compressible` filler repeats short runs so that zlib shrinks it.
std::string fake_sqlite_bytes(std::size_t size, unsigned seed = 1, bool compressible = true);

// A Java ObjectOutputStream serialization of one byte[] holding `bytes`.
std::string java_byte_array_file(std::string_view bytes);
// The phone's "key" file: a byte[131] with the salts, the salt's SHA-256 and the AES key.
std::string phone_key_file(const Bytes32& aes_key, const Bytes32& server_salt,
                           const Bytes16& google_id_salt);

// Bytes of a hexadecimal text (REQUIRES an even count of hex digits) and back.
std::string from_hex(std::string_view hex);
std::string to_hex(std::string_view bytes);
template <std::size_t N>
std::string to_hex(const std::array<std::uint8_t, N>& a) {
  return to_hex(std::string_view(reinterpret_cast<const char*>(a.data()), N));
}
Bytes32 bytes32_from_hex(std::string_view hex64);
// The SHA-256 of the bytes, in lower-case hexadecimal.
std::string sha256_hex(std::string_view bytes);

}  // namespace talvex::testing
