/*
 * Assembles encrypted Android containers and key files byte by byte. build_android_container picks
 * the header layout for the format, and seal_android_container encrypts the plaintext and appends
 * the tag, the MD5 and any trailer. The header carries the same IV that is used for encryption, so
 * a reader can recover it from there. Byte strings travel in std::string with explicit lengths,
 * since they contain zeros, and failures are thrown as exceptions.
 */
#include "support/android_crypt_builder.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace talvex::testing {
namespace {

std::string bytes_of(const std::uint8_t* data, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(data), n);
}
template <std::size_t N>
std::string bytes_of(const std::array<std::uint8_t, N>& a) {
  return bytes_of(a.data(), N);
}

const unsigned char* u8(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// OpenSSL reports success as 1 and failure as 0 or a negative number, hence the test for <= 0.
void check(int ok, const char* what) {
  if (ok <= 0) throw std::runtime_error(std::string("test builder: OpenSSL failed to ") + what);
}

std::string md5(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  check(EVP_Digest(data.data(), data.size(), out, &n, EVP_md5(), nullptr), "hash");
  return bytes_of(out, n);
}

// The salts and the IV sit together in field 2, each as a nested bytes field; the version goes
// into field 4.
std::string crypt14_header(const ContainerOptions& o) {
  std::string key_data = proto_bytes_field(1, std::string("\0\1", 2)) + proto_bytes_field(2, "2") +
                         proto_bytes_field(3, bytes_of(o.server_salt)) +
                         proto_bytes_field(4, bytes_of(o.google_id_salt)) +
                         proto_bytes_field(5, bytes_of(o.iv));
  std::string meta = proto_bytes_field(1, o.app_version) + proto_bytes_field(3, "67");
  std::string message =
      proto_varint_field(1, 0) + proto_bytes_field(2, key_data) + proto_bytes_field(4, meta);
  if (!o.length_byte_and_flag) return length_prefixed(message);
  // From 128 to 255 the length byte plus 0x01 equals the varint of the same length (200 is C8 01
  // both ways), so the two layouts could not be told apart.
  if (message.size() >= 128) throw std::invalid_argument("test builder: header too long");
  return std::string(1, static_cast<char>(message.size())) + '\x01' + message;
}

// Unlike crypt14 this header carries no salts, and the IV is wrapped in a message of its own:
// field 1 inside field 3.
std::string crypt15_header(const ContainerOptions& o) {
  std::string meta = proto_bytes_field(1, o.app_version) + proto_bytes_field(3, "67") +
                     proto_varint_field(4, 1) + proto_varint_field(5, 1);
  return length_prefixed(proto_varint_field(1, 1) +
                         proto_bytes_field(3, proto_bytes_field(1, bytes_of(o.iv))) +
                         proto_bytes_field(4, meta));
}

}  // namespace

std::string proto_varint(std::uint64_t value) {
  std::string out;
  // Seven bits at a time, lowest first, with the top bit set while more follow: 300 becomes AC 02.
  // Testing at the end gives zero its one byte, 00.
  do {
    std::uint8_t b = value & 0x7F;
    value >>= 7;
    out += static_cast<char>(value ? (b | 0x80) : b);
  } while (value);
  return out;
}

std::string proto_varint_field(std::uint32_t field, std::uint64_t value) {
  // The tag is the field number shifted by three, with wire type 0 for a varint: field 4 with
  // value 1 becomes 20 01.
  return proto_varint(std::uint64_t{field} << 3 | 0) + proto_varint(value);
}

std::string proto_bytes_field(std::uint32_t field, std::string_view bytes) {
  // Wire type 2 means that a length follows the tag: field 2 holding "2" becomes 12 01 32.
  return proto_varint(std::uint64_t{field} << 3 | 2) + proto_varint(bytes.size()) +
         std::string(bytes);
}

std::string length_prefixed(const std::string& message) {
  return proto_varint(message.size()) + message;
}

std::string seal_android_container(const std::string& header, const Bytes16& iv,
                                   const std::string& plaintext, const Bytes32& aes_key,
                                   const std::string& after_md5) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  // The order matters: choose the cipher, change the IV length from GCM's default of 12 bytes to
  // 16, and only then pass the key and the IV.
  check(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr), "init");
  check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 16, nullptr), "set IV length");
  check(EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, aes_key.data(), iv.data()), "set key");
  // GCM does not pad, so the ciphertext is exactly as long as the plaintext and the final call
  // adds no bytes.
  std::string ciphertext(plaintext.size(), '\0');
  int n = 0;
  if (!plaintext.empty())
    check(EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(ciphertext.data()), &n,
                            u8(plaintext), static_cast<int>(plaintext.size())),
          "encrypt");
  unsigned char tail[16], tag[16];
  check(EVP_EncryptFinal_ex(ctx.get(), tail, &n), "finish");
  // The tag exists only after the final call. The header is not passed to GCM, so the tag does not
  // cover it.
  check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag), "get tag");
  std::string out = header + ciphertext + bytes_of(tag, 16);
  // The MD5 covers header, ciphertext and tag, but not after_md5, which lies behind it.
  return out + md5(out) + after_md5;
}

std::string build_android_container(const std::string& plaintext, const Bytes32& aes_key,
                                    const ContainerOptions& o) {
  switch (o.format) {
    case AndroidFormat::crypt12: {
      // A fixed layout without a length prefix: 3 + 32 + 16 + 16 = 67 bytes.
      std::string header = std::string("\0\1\2", 3) + bytes_of(o.server_salt) +
                           bytes_of(o.google_id_salt) + bytes_of(o.iv);
      return seal_android_container(header, o.iv, plaintext, aes_key, "--67");
    }
    case AndroidFormat::crypt14:
      return seal_android_container(crypt14_header(o), o.iv, plaintext, aes_key);
    case AndroidFormat::crypt15:
      return seal_android_container(crypt15_header(o), o.iv, plaintext, aes_key);
  }
  throw std::invalid_argument("test builder: unknown format");
}

std::string zlib_compress(const std::string& data, int level) {
  // The worst-case size for this input. compress2 replaces it with the size really written, to
  // which the buffer is then cut.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, u8(data),
                static_cast<uLong>(data.size()), level) != Z_OK)
    throw std::runtime_error("test builder: compress2 failed");
  out.resize(size);
  return out;
}

std::string fake_sqlite_bytes(std::size_t size, unsigned seed, bool compressible) {
  std::string out("SQLite format 3\0", 16);
  // The 1 keeps seed 0 from producing a zero state, in which the xorshift steps below would stay
  // forever.
  std::uint32_t x = seed * 2654435761u + 1;
  while (out.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Runs of 1 to 24 equal letters compress well; single bytes from the top of the state hardly
    // do.
    if (compressible)
      out.append(1 + x % 24, static_cast<char>('a' + (x >> 8) % 26));
    else
      out += static_cast<char>(x >> 24);
  }
  // The last run may overshoot the size. For sizes below 16 this cuts into the header itself.
  out.resize(size);
  return out;
}

std::string java_byte_array_file(std::string_view bytes) {
  std::string out = from_hex("aced0005757200025b42acf317f8060854e00200007870");
  const auto n = static_cast<std::uint32_t>(bytes.size());
  // The length is written as four bytes, highest first: 131 becomes 00 00 00 83.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  return out + std::string(bytes);
}

std::string phone_key_file(const Bytes32& aes_key, const Bytes32& server_salt,
                           const Bytes16& google_id_salt) {
  unsigned char hash[SHA256_DIGEST_LENGTH];
  SHA256(google_id_salt.data(), google_id_salt.size(), hash);
  // The parts add up to 131 bytes: 3 + 32 + 16 + 32 + 16 + 32, with the AES key last.
  std::string array = std::string("\0\1\2", 3) + bytes_of(server_salt) + bytes_of(google_id_salt) +
                      bytes_of(hash, sizeof hash) + std::string(16, '\0') + bytes_of(aes_key);
  return java_byte_array_file(array);
}

std::string from_hex(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("test builder: not a hex digit");
  };
  // Checked before the loop, which reads two digits per step and would otherwise run past the end.
  if (hex.size() % 2) throw std::invalid_argument("test builder: odd hex length");
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    out += static_cast<char>(digit(hex[i]) << 4 | digit(hex[i + 1]));
  return out;
}

std::string to_hex(std::string_view bytes) {
  std::string out;
  // Unsigned, so that bytes from 0x80 up do not become negative indexes into the digits.
  for (unsigned char c : bytes) {
    out += "0123456789abcdef"[c >> 4];
    out += "0123456789abcdef"[c & 15];
  }
  return out;
}

Bytes32 bytes32_from_hex(std::string_view hex64) {
  std::string b = from_hex(hex64);
  // The copy below writes as many bytes as were parsed, so the count must match the array first.
  if (b.size() != 32) throw std::invalid_argument("test builder: not 32 bytes");
  Bytes32 out{};
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char hash[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), hash);
  return to_hex(std::string_view(reinterpret_cast<const char*>(hash), sizeof hash));
}

}  // namespace talvex::testing
