/*
 * Derives keys from passwords with PBKDF2, unwraps wrapped keys and decrypts whole files with
 * AES-256-CBC. SecretKey ties these together: a derived key has the form aes_unwrap_key takes, and
 * an unwrapped one the form decrypt_cbc_file takes. File data passes in pieces through one cipher
 * context into a PlainWriter, which gets add for each piece and finish once at the end. Library
 * and file failures throw, while a failed integrity check or bad padding comes back as an absent
 * key or false.
 */
#include "opening/backup_crypto.h"

#include "platform/path_text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace talvex {
namespace {

constexpr std::size_t BLOCK = 16;

// Lets unique_ptr release the context on every way out, including the throws in the middle of a
// decryption.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

CipherContext new_context() {
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw std::runtime_error("OpenSSL could not allocate a cipher context");
  return ctx;
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

SecretKey pbkdf2(std::string_view password, std::string_view salt, std::uint32_t iterations,
                 const EVP_MD* digest) {
  // The library takes the count as an int, so a larger value would turn negative in the cast
  // below.
  if (iterations == 0 || iterations > INT_MAX)
    throw std::runtime_error("The backup keybag asks for " + std::to_string(iterations) +
                             " key derivation rounds, which cannot be right");
  if (password.size() > INT_MAX || salt.size() > INT_MAX)
    throw std::runtime_error("The backup password or salt is too long");
  SecretKey key;
  // A non-null pointer even for an empty password: the library refuses a null one.
  const char* pass = password.empty() ? "" : password.data();
  if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), bytes_of(salt),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), digest,
                        static_cast<int>(SecretKey::SIZE), key.data()) != 1)
    throw std::runtime_error("OpenSSL failed to derive the backup key");
  return key;
}

// Writes decrypted blocks, holding the last one back until the end is known, so that padding can
// be judged on the final block without reading the file twice.
class PlainWriter {
 public:
  // Opening truncates an existing file instead of replacing it, so one that write_atomically
  // created as private keeps its permissions.
  PlainWriter(const std::filesystem::path& to, Padding padding)
      : out_(to, std::ios::binary | std::ios::trunc), to_(to), padding_(padding) {
    if (!out_) throw std::runtime_error("Could not create " + path_text(to));
  }

  // `size` must be 0 or a whole number of blocks, or size - BLOCK would wrap. If the first call
  // brings 48 bytes, 32 are written and 16 held; a second call with 16 writes the held block and
  // holds the new one.
  void add(const unsigned char* plain, std::size_t size) {
    if (size == 0) return;
    if (held_) put(tail_.data(), BLOCK);
    put(plain, size - BLOCK);
    std::memcpy(tail_.data(), plain + size - BLOCK, BLOCK);
    held_ = true;
  }

  // Returns false when PKCS#7 padding was expected and not found.
  bool finish() {
    bool valid = true;
    std::size_t keep = BLOCK;
    if (held_ && padding_ == Padding::pkcs7) {
      // The last byte tells the padding length. With 5, bytes 11 to 15 must all be 5 and 11 bytes
      // are kept; with 16, the whole block goes. For 0 or more than 16, `valid` is already false
      // and stops the loop before its index is used. If nothing was held, as for an empty input,
      // the result is true.
      std::size_t pad = tail_[BLOCK - 1];
      valid = pad >= 1 && pad <= BLOCK;
      for (std::size_t i = BLOCK - pad; valid && i < BLOCK; ++i) valid = tail_[i] == pad;
      if (valid) keep = BLOCK - pad;
    }
    if (held_) put(tail_.data(), keep);
    // Closing flushes the stream, so an error that shows up only then, such as a full disk, is
    // still reported; the destructor would swallow it.
    out_.close();
    if (!out_) throw std::runtime_error("Could not write " + path_text(to_));
    return valid;
  }

 private:
  void put(const unsigned char* data, std::size_t size) {
    out_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out_) throw std::runtime_error("Could not write " + path_text(to_));
  }

  std::ofstream out_;
  std::filesystem::path to_;
  Padding padding_;
  std::array<unsigned char, BLOCK> tail_{};
  bool held_ = false;
};

}  // namespace

SecretKey::SecretKey(std::string_view bytes) {
  if (bytes.size() != SIZE)
    throw std::invalid_argument("a key needs " + std::to_string(SIZE) + " bytes, not " +
                                std::to_string(bytes.size()));
  std::memcpy(bytes_.data(), bytes.data(), SIZE);
}

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about to
// end.
SecretKey::~SecretKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

std::string SecretKey::hex() const {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes_) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// The time CRYPTO_memcmp takes does not depend on where the keys differ.
bool SecretKey::operator==(const SecretKey& other) const {
  return CRYPTO_memcmp(bytes_.data(), other.bytes_.data(), SIZE) == 0;
}

SecretKey pbkdf2_sha256(std::string_view password, std::string_view salt,
                        std::uint32_t iterations) {
  return pbkdf2(password, salt, iterations, EVP_sha256());
}

// SHA-1 yields 20 bytes per PBKDF2 block, so the 32-byte key takes two blocks, and all iterations
// run for each.
SecretKey pbkdf2_sha1(std::string_view password, std::string_view salt,
                      std::uint32_t iterations) {
  return pbkdf2(password, salt, iterations, EVP_sha1());
}

std::optional<SecretKey> aes_unwrap_key(const SecretKey& kek, std::string_view wrapped) {
  if (wrapped.size() != SecretKey::SIZE + 8)
    throw std::runtime_error("A wrapped key has " + std::to_string(wrapped.size()) +
                             " bytes instead of 40");
  CipherContext ctx = new_context();
  // OpenSSL wants this flag set before a wrap-mode cipher is started. The null IV in the next call
  // selects the default one, which the integrity check compares against.
  EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_wrap(), nullptr, kek.data(), nullptr) != 1)
    throw std::runtime_error("OpenSSL could not start AES key unwrapping");
  // The library may write up to a block beyond the result.
  std::array<unsigned char, SecretKey::SIZE + 2 * BLOCK> plain{};
  int size = 0;
  // A failure here is an expected answer, not an error: it leaves `key` absent instead of
  // throwing.
  bool ok = EVP_DecryptUpdate(ctx.get(), plain.data(), &size, bytes_of(wrapped),
                              static_cast<int>(wrapped.size())) == 1 &&
            size == static_cast<int>(SecretKey::SIZE);
  std::optional<SecretKey> key;
  if (ok) {
    key.emplace();
    std::memcpy(key->data(), plain.data(), SecretKey::SIZE);
  }
  // Runs on success and failure alike, since the buffer may hold key bytes in both cases.
  OPENSSL_cleanse(plain.data(), plain.size());
  return key;
}

bool decrypt_cbc_file(const SecretKey& key, const std::filesystem::path& from,
                      const std::filesystem::path& to, Padding padding, const CancelCheck& stop) {
  std::error_code ec;
  std::uintmax_t total = std::filesystem::file_size(from, ec);
  if (ec) throw std::runtime_error("Could not read " + path_text(from) + ": " + ec.message());
  // Checked before the writer exists, so a truncated source leaves `to` untouched. 1000 bytes
  // leave a remainder of 8 and are refused; 0 bytes pass and give an empty file.
  if (total % BLOCK != 0)
    throw std::runtime_error(path_text(from) + " is truncated: its " + std::to_string(total) +
                             " bytes are not a whole number of cipher blocks");
  std::ifstream in(from, std::ios::binary);
  if (!in) throw std::runtime_error("Could not open " + path_text(from));

  CipherContext ctx = new_context();
  const std::array<unsigned char, BLOCK> iv{};
  // Library padding is switched off so that every block comes out as decrypted and PlainWriter can
  // keep the data when the padding is invalid. With it on, bad padding would fail the final call.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
    throw std::runtime_error("OpenSSL could not start AES-CBC decryption");

  PlainWriter writer(to, padding);
  std::vector<unsigned char> cipher(DECRYPT_STOP_BLOCK);
  std::vector<unsigned char> plain(DECRYPT_STOP_BLOCK + BLOCK);
  std::uintmax_t done = 0;
  while (done < total) {
    if (stop && stop()) throw Stopped("decrypting " + path_text(from));
    // A file of 2.5 MiB is read as 1 MiB, 1 MiB and 0.5 MiB. DECRYPT_STOP_BLOCK and `total` are
    // both multiples of 16, so each piece is too, as PlainWriter::add requires. The context
    // carries the CBC chaining from one piece to the next.
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uintmax_t>(DECRYPT_STOP_BLOCK, total - done));
    in.read(reinterpret_cast<char*>(cipher.data()), static_cast<std::streamsize>(want));
    // A short read means the file no longer has the length measured above.
    if (static_cast<std::size_t>(in.gcount()) != want)
      throw std::runtime_error("Could not read " + path_text(from) + " to its end");
    int size = 0;
    if (EVP_DecryptUpdate(ctx.get(), plain.data(), &size, cipher.data(),
                          static_cast<int>(want)) != 1)
      throw std::runtime_error("OpenSSL failed to decrypt " + path_text(from));
    writer.add(plain.data(), static_cast<std::size_t>(size));
    done += want;
  }
  int rest = 0;
  // With padding off and only whole blocks fed in, nothing may be left over; leftover bytes would
  // be missing from the output.
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data(), &rest) != 1 || rest != 0)
    throw std::runtime_error("OpenSSL failed to finish decrypting " + path_text(from));
  return writer.finish();
}

}  // namespace talvex
