/*
 * Builds an AndroidKey from either 64 hexadecimal digits or a key file. A file is read whole,
 * stripped of its Java serialization header, and then judged by payload length alone: 131 bytes
 * are cut up at fixed offsets, and 32 bytes are a root key. Root keys from both sources go through
 * HKDF-SHA256, so the root itself does not end up in the result. normalize_android_key does no
 * length check; android_key_from_hex does that and refuses stray characters.
 */
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

#include "opening/android_crypt.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace talvex {
namespace {

// Java's ObjectOutputStream writes a byte[] as the stream header, TC_ARRAY, an inline class
// descriptor for "[B" and the element count. The serialVersionUID of byte[] is fixed by the JDK.
constexpr std::uint8_t STREAM_MAGIC[] = {0xAC, 0xED, 0x00, 0x05};
constexpr std::uint8_t TC_ARRAY = 0x75, TC_CLASSDESC = 0x72, TC_ENDBLOCKDATA = 0x78,
                       TC_NULL = 0x70, SC_SERIALIZABLE = 0x02;
constexpr std::uint8_t BYTE_ARRAY_UID[] = {0xAC, 0xF3, 0x17, 0xF8, 0x06, 0x08, 0x54, 0xE0};

// A key file is a couple of hundred bytes; anything much larger is not one, and is not read.
constexpr std::uintmax_t MAX_KEY_FILE_SIZE = 4096;

// Layout of the phone's byte[131]: cipher version (2), key version (1), server salt (32),
// Google-ID salt (16), SHA-256 of that salt (32), an unused IV slot (16), the AES key (32).
constexpr std::size_t PHONE_KEY_SIZE = 131, SERVER_SALT_AT = 3, GOOGLE_SALT_AT = 35,
                      GOOGLE_HASH_AT = 51, AES_KEY_AT = 99;
constexpr std::size_t ROOT_KEY_SIZE = 32;

// A forward-only cursor over a string it refers to but does not own, so the string must outlive
// it. A successful read moves pos_ past what was read, and a failed one leaves it in place. pos_
// never exceeds the size, which keeps the unsigned subtraction in left() from wrapping.
class JavaReader {
 public:
  explicit JavaReader(const std::string& bytes) : bytes_(bytes) {}
  bool expect(const std::uint8_t* want, std::size_t n) {
    if (bytes_.size() - pos_ < n || std::memcmp(bytes_.data() + pos_, want, n) != 0) return false;
    pos_ += n;
    return true;
  }
  bool expect(std::uint8_t want) { return expect(&want, 1); }
  std::optional<std::uint32_t> u16() { return big_endian(2); }
  std::optional<std::uint32_t> u32() { return big_endian(4); }
  std::size_t left() const { return bytes_.size() - pos_; }
  const std::uint8_t* here() const {
    return reinterpret_cast<const std::uint8_t*>(bytes_.data()) + pos_;
  }

 private:
  // The first byte ends up highest: 00 00 00 83 gives 0x83, a count of 131.
  std::optional<std::uint32_t> big_endian(std::size_t n) {
    if (left() < n) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | here()[i];
    pos_ += n;
    return v;
  }
  const std::string& bytes_;
  std::size_t pos_ = 0;
};

// The elements of the serialized byte[] that makes up the whole file, or absent when the bytes
// are anything else.
std::optional<std::vector<std::uint8_t>> java_byte_array(const std::string& file) {
  JavaReader r(file);
  const std::uint8_t class_name[] = {'[', 'B'};
  // The order of these tests is the file's layout, since each one consumes its bytes. An absent
  // u16() compares unequal to any number, so a file that ends early fails here too.
  if (!r.expect(STREAM_MAGIC, sizeof STREAM_MAGIC) || !r.expect(TC_ARRAY) ||
      !r.expect(TC_CLASSDESC) || r.u16() != 2u || !r.expect(class_name, 2) ||
      !r.expect(BYTE_ARRAY_UID, sizeof BYTE_ARRAY_UID) || !r.expect(SC_SERIALIZABLE) ||
      r.u16() != 0u || !r.expect(TC_ENDBLOCKDATA) || !r.expect(TC_NULL))
    return std::nullopt;
  std::optional<std::uint32_t> count = r.u32();
  // The count must match the remaining bytes exactly, which refuses both cut-off files and
  // trailing data. With 23 header bytes and 4 for the count, a 131-byte key makes a file of 158
  // bytes.
  if (!count || *count != r.left()) return std::nullopt;
  return std::vector<std::uint8_t>(r.here(), r.here() + *count);
}

// `root` must point to ROOT_KEY_SIZE readable bytes. No salt is set, so the result depends only on
// the root and the info text; changing either gives a different key.
std::array<std::uint8_t, 32> derive_backup_key(const std::uint8_t* root) {
  std::array<std::uint8_t, 32> out{};
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  static constexpr char INFO[] = "backup encryption";
  std::size_t out_len = out.size();
  // The chain stops at the first failure, so a null context is not used. sizeof INFO - 1 leaves
  // out the terminating zero: 17 bytes go in, not 18.
  bool ok = ctx != nullptr && EVP_PKEY_derive_init(ctx) > 0 &&
            EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) > 0 &&
            EVP_PKEY_CTX_set1_hkdf_key(ctx, root, ROOT_KEY_SIZE) > 0 &&
            EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(INFO),
                                        sizeof INFO - 1) > 0 &&
            EVP_PKEY_derive(ctx, out.data(), &out_len) > 0 && out_len == out.size();
  // Freed before the throw so that a failure does not leak the context; OpenSSL accepts null here.
  EVP_PKEY_CTX_free(ctx);
  if (!ok) throw std::runtime_error("OpenSSL could not derive the backup key (HKDF-SHA256)");
  return out;
}

// Sets only the kind and the AES key; the salts keep whatever AndroidKey starts them with.
AndroidKey backup_key_from_root(const std::uint8_t* root) {
  AndroidKey key;
  key.kind = AndroidKey::Kind::backup_key;
  key.aes_key = derive_backup_key(root);
  return key;
}

// The caller must have checked that `a` holds PHONE_KEY_SIZE bytes, because the offsets are used
// unchecked. The last field, the AES key, fills bytes 99 to 130.
std::optional<AndroidKey> phone_key(const std::vector<std::uint8_t>& a) {
  std::uint8_t hash[SHA256_DIGEST_LENGTH];
  SHA256(a.data() + GOOGLE_SALT_AT, 16, hash);
  // The stored hash of the Google-ID salt is the file's only checksum.
  if (std::memcmp(hash, a.data() + GOOGLE_HASH_AT, sizeof hash) != 0) return std::nullopt;
  AndroidKey key;
  key.kind = AndroidKey::Kind::key_file;
  std::copy_n(a.data() + SERVER_SALT_AT, key.server_salt.size(), key.server_salt.begin());
  std::copy_n(a.data() + GOOGLE_SALT_AT, key.google_id_salt.size(), key.google_id_salt.begin());
  std::copy_n(a.data() + AES_KEY_AT, key.aes_key.size(), key.aes_key.begin());
  return key;
}

// Returns -1 for a character that is no digit, which normalize_android_key skips and
// android_key_from_hex refuses.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string read_small_file(const fs::path& path) {
  // The size is asked before reading, so a huge file picked by mistake is not loaded. 4096 bytes
  // still pass, 4097 do not.
  std::uintmax_t size = fs::file_size(path);  // throws filesystem_error naming the file
  if (size > MAX_KEY_FILE_SIZE)
    throw AndroidFormatError(path_text(path.filename()) + " is too large to be a key file.");
  std::optional<std::string> bytes = read_file(path);
  if (!bytes)
    throw fs::filesystem_error("cannot read the key file", path,
                               std::make_error_code(std::errc::io_error));
  return std::move(*bytes);
}

}  // namespace

// Keeps the hexadecimal digits in lowercase and drops everything else, so "AB CD-1" becomes
// "abcd1". Absent text gives an empty string.
std::string normalize_android_key(std::optional<std::string_view> text) {
  std::string out;
  if (!text) return out;
  for (char c : *text) {
    int v = hex_value(c);
    if (v >= 0) out += "0123456789abcdef"[v];
  }
  return out;
}

AndroidKey android_key_from_hex(std::string_view hex64) {
  if (hex64.size() != 2 * ROOT_KEY_SIZE)
    throw std::invalid_argument("a backup key must be 64 hexadecimal digits");
  std::array<std::uint8_t, ROOT_KEY_SIZE> root{};
  for (std::size_t i = 0; i < root.size(); ++i) {
    int hi = hex_value(hex64[2 * i]), lo = hex_value(hex64[2 * i + 1]);
    // Tested before the shift, since -1 must not reach it. The digits "a3" then give 10 << 4 | 3,
    // which is 163.
    if (hi < 0 || lo < 0) throw std::invalid_argument("a backup key holds only hexadecimal digits");
    root[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  AndroidKey key = backup_key_from_root(root.data());
  OPENSSL_cleanse(root.data(), root.size());
  return key;
}

AndroidKey android_key_from_file(const fs::path& key_file) {
  std::string bytes = read_small_file(key_file);
  std::optional<std::vector<std::uint8_t>> array = java_byte_array(bytes);
  // The array holds its own copy of the elements, so the raw file bytes can be wiped before the
  // outcome is known.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  const std::string name = path_text(key_file.filename());
  if (!array) throw AndroidFormatError(name + " is not a WhatsApp key file.");
  const std::size_t size = array->size();
  std::optional<AndroidKey> key;
  // The two sizes exclude each other, and any other size leaves `key` empty for the checks below.
  if (size == PHONE_KEY_SIZE) key = phone_key(*array);
  if (size == ROOT_KEY_SIZE) key = backup_key_from_root(array->data());
  OPENSSL_cleanse(array->data(), array->size());
  // At this size an empty key can only mean that phone_key found a hash mismatch, so it is
  // reported as damage rather than as a wrong length.
  if (size == PHONE_KEY_SIZE && !key)
    throw AndroidFormatError(name + " is damaged: its checksum does not match.");
  if (!key)
    throw AndroidFormatError(name + " holds " + std::to_string(size) +
                             " bytes, which is not the size of a WhatsApp key.");
  return *key;
}

}  // namespace talvex
