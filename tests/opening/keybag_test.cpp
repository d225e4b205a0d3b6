/*
 * Tests how an iOS backup keybag is parsed, how a password becomes the key that unwraps its class
 * keys, and how files are decrypted with AES in CBC mode. The keybag tests run parse_keybag,
 * derive_key_encryption_key and unwrap_class_keys in that order, each step taking the result of
 * the one before. Their bags come from sample manifests, without which those tests are skipped, or
 * are built byte by byte with tlv and be32. The decryption tests make ciphertext with cbc_encrypt,
 * put it in a temporary folder and compare the file that decrypt_cbc_file writes with the plain
 * text.
 */
#include "opening/keybag.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <set>

#include "opening/backup_crypto.h"
#include "opening/backup_plist.h"
#include "opening/encrypted_reader.h"
#include "platform/files.h"
#include "support/android_crypt_builder.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

std::string unhex(std::string_view hex) { return testing::from_hex(hex); }
std::string hex(std::string_view bytes) { return testing::to_hex(bytes); }

// An item is a four-byte tag, a big-endian 32-bit length and the value: tlv("CLAS", be32(3)) is
// CLAS, 00 00 00 04, 00 00 00 03. The length is taken from the value, so an item that lies about
// its length has to be joined by hand.
std::string tlv(const char* tag, const std::string& value) {
  auto n = static_cast<std::uint32_t>(value.size());
  return std::string(tag, 4) + static_cast<char>(n >> 24) + static_cast<char>(n >> 16) +
         static_cast<char>(n >> 8) + static_cast<char>(n) + value;
}

std::string be32(std::uint32_t v) {
  // The braced list keeps zero bytes. Built from a C string, be32(3) would end at its first byte.
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// The keybag of a sample Manifest.plist, or absent when the shared samples are not here.
std::optional<EncryptedManifestInfo> sample_manifest(const std::string& name) {
  fs::path path = fs::path(TALVEX_SHARED_DIR) / "samples/ios-encrypted" / name;
  std::optional<std::string> contents = read_file(path);
  // Only an unreadable file counts as absent and skips the test. An error from the parser below is
  // not caught, so a damaged sample fails it.
  if (!contents) return std::nullopt;
  return parse_encrypted_manifest_info(*contents);
}

std::set<std::uint32_t> classes_of(const ClassKeys& keys) {
  std::set<std::uint32_t> classes;
  for (const auto& [clas, key] : keys) classes.insert(clas);
  return classes;
}

TEST(KeybagSample, DerivesTheDocumentedKeysOfTheIos10Backup) {
  auto manifest = sample_manifest("keybag-ios10-test123.plist");
  if (!manifest) GTEST_SKIP() << "no shared samples in " << TALVEX_SHARED_DIR;
  EXPECT_EQ(manifest->keybag.size(), 1388u);
  Keybag bag = parse_keybag(manifest->keybag);
  EXPECT_EQ(bag.version, 3u);
  EXPECT_EQ(bag.type, 1u);
  EXPECT_EQ(bag.iterations, 10000u);
  EXPECT_EQ(bag.dp_wrap, 1u);
  EXPECT_EQ(bag.dp_iterations, 10000000u);
  EXPECT_EQ(hex(bag.dp_salt.value_or("")), "66f159e15f3ddbbdd4057f8babef7ad4472fac10");
  EXPECT_EQ(hex(bag.salt), "f09cfa82cc1695657cb2c347ee127c2523795fda");
  EXPECT_EQ(bag.classes.size(), 11u);

  // This bag has a dp_salt, so the password goes through two rounds: the first with dp_salt and
  // ten million iterations, the second with salt and 10000. The first makes this test slow.
  SecretKey kek = derive_key_encryption_key(bag, "test123");
  EXPECT_EQ(kek.hex(), "14b002704b801f2f6afabd38cd5bee2b2a8151071f93375cc76cfc7e19539e69");
  ClassKeys keys = unwrap_class_keys(bag, kek);
  // Eleven entries yield seven keys. An entry that the password does not unlock is left out of the
  // map and must not be mistaken for a wrong password.
  EXPECT_EQ(classes_of(keys), (std::set<std::uint32_t>{1, 2, 3, 4, 6, 7, 8}));
  ASSERT_TRUE(manifest->manifest_key);
  // Read as little-endian, this prefix is 4, one of the classes unwrapped above. The keybag's own
  // numbers are big-endian.
  EXPECT_EQ(hex(manifest->manifest_key->substr(0, 4)), "04000000");
  EXPECT_NO_THROW(unwrap_protected_key(keys, *manifest->manifest_key, "ManifestKey"));
}

TEST(KeybagSample, RejectsTheKeyOfAnotherPasswordAtTheFirstClassKey) {
  auto manifest = sample_manifest("keybag-ios10-test123.plist");
  if (!manifest) GTEST_SKIP() << "no shared samples in " << TALVEX_SHARED_DIR;
  Keybag bag = parse_keybag(manifest->keybag);
  // The second round alone, checked against the documented value of the first round; a first
  // round of another password then gives a key that unwraps nothing.
  const std::string first_round =
      unhex("f4e8b819495eeeb6dfd63a8f60150561c0b0feb12d5d7424d4738d8416563eb2");
  EXPECT_EQ(pbkdf2_sha1(first_round, bag.salt, bag.iterations).hex(),
            "14b002704b801f2f6afabd38cd5bee2b2a8151071f93375cc76cfc7e19539e69");
  std::string other = first_round;
  // One flipped bit, f4 to f5 in the first byte, is enough to change the whole derived key.
  // Starting from the first round's result also spares this test the ten million iterations.
  other[0] = static_cast<char>(other[0] ^ 1);
  EXPECT_THROW(unwrap_class_keys(bag, pbkdf2_sha1(other, bag.salt, bag.iterations)),
               WrongPasswordError);
}

TEST(KeybagSample, UnlocksTheIos9KeybagsWithTheSingleRound) {
  struct Case {
    const char* file;
    const char* password;
  };
  for (const Case& c : {Case{"keybag-ios9-test123.plist", "test123"},
                        Case{"keybag-ios9-123456.plist", "123456"}}) {
    SCOPED_TRACE(c.file);
    auto manifest = sample_manifest(c.file);
    // GTEST_SKIP returns from the whole test body, so when the first sample is absent the second
    // is not tried either.
    if (!manifest) GTEST_SKIP() << "no shared samples in " << TALVEX_SHARED_DIR;
    EXPECT_FALSE(manifest->manifest_key);
    Keybag bag = parse_keybag(manifest->keybag);
    // Without a dp_salt only the 10000-style short round is left, which is why this test can
    // afford to derive a key for the wrong password as well.
    EXPECT_FALSE(bag.dp_salt);
    ClassKeys keys = unwrap_class_keys(bag, derive_key_encryption_key(bag, c.password));
    EXPECT_TRUE(keys.count(3) && keys.count(4)) << "the classes that backed-up files use";
    EXPECT_THROW(unwrap_class_keys(bag, derive_key_encryption_key(bag, "wrong")),
                 WrongPasswordError);
  }
}

TEST(Keybag, ReadsItemsAndSkipsWhatItDoesNotKnow) {
  std::string wpky(40, 'k');
  // The first UUID names the bag itself, and each later one starts a class entry. So u0 goes to
  // the bag, u1 opens class 3 and u2 opens class 11, while the unknown XTRA is stepped over by its
  // length.
  std::string bag = tlv("VERS", be32(4)) + tlv("XTRA", "ignored") + tlv("UUID", "u0") +
                    tlv("SALT", "salt") + tlv("ITER", be32(7)) + tlv("UUID", "u1") +
                    tlv("CLAS", be32(3)) + tlv("WRAP", be32(2)) + tlv("WPKY", wpky) +
                    tlv("UUID", "u2") + tlv("CLAS", be32(11)) + tlv("WRAP", be32(3)) +
                    tlv("KTYP", be32(1)) + tlv("PBKY", "public");
  // A trailing item whose length runs past the end is where the keybag stops.
  Keybag parsed = parse_keybag(bag + "WPKY" + be32(40) + "short");
  EXPECT_EQ(parsed.version, 4u);
  EXPECT_EQ(parsed.uuid, "u0");
  EXPECT_EQ(parsed.salt, "salt");
  EXPECT_EQ(parsed.iterations, 7u);
  EXPECT_FALSE(parsed.dp_salt);
  ASSERT_EQ(parsed.classes.size(), 2u);
  EXPECT_EQ(parsed.classes[0].protection_class, 3u);
  EXPECT_EQ(parsed.classes[0].wrap, 2u);
  EXPECT_EQ(parsed.classes[0].wrapped_key, wpky);
  EXPECT_EQ(parsed.classes[1].protection_class, 11u);
  EXPECT_EQ(parsed.classes[1].key_type, 1u);
  // The cut-off WPKY claims 40 bytes but has 5, and it arrives while the entry of u2 is open. Had
  // any of it been taken, it would show up here.
  EXPECT_TRUE(parsed.classes[1].wrapped_key.empty());
}

TEST(Keybag, RefusesKeybagsItCannotUse) {
  const std::string salt = tlv("SALT", "salt");
  const std::string iter = tlv("ITER", be32(1));
  struct Case {
    const char* name;
    std::string bag;
  };
  // In the class key cases the first UUID belongs to the bag and the second opens the entry. WRAP
  // 3 must not count as password-protected, even with a key of the usual 40 bytes; with WRAP 2 the
  // entry counts, but 24 bytes are too few.
  const Case cases[] = {
      {"empty", ""},
      {"no salt", iter},
      {"no iteration count", salt},
      {"iteration count of two bytes", salt + tlv("ITER", "\x01\x02")},
      {"DPSL without DPIC", salt + iter + tlv("DPSL", "dp")},
      {"zero iterations", salt + tlv("ITER", be32(0))},
      {"no password-protected class key",
       salt + iter + tlv("UUID", "u") + tlv("UUID", "c") + tlv("CLAS", be32(5)) +
           tlv("WRAP", be32(3)) + tlv("WPKY", std::string(40, 'k'))},
      {"wrapped key of the wrong length",
       salt + iter + tlv("UUID", "u") + tlv("UUID", "c") + tlv("CLAS", be32(3)) +
           tlv("WRAP", be32(2)) + tlv("WPKY", std::string(24, 'k'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One try holds all the steps because the test does not fix which of them refuses. The handler
    // for a wrong password comes first, so that the general one cannot accept it: no password
    // opens these bags, and asking for another would mislead.
    try {
      Keybag bag = parse_keybag(c.bag);
      unwrap_class_keys(bag, derive_key_encryption_key(bag, "pw"));
      ADD_FAILURE() << "accepted";
    } catch (const WrongPasswordError& e) {
      ADD_FAILURE() << "taken for a wrong password: " << e.what();
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()), "");
    }
  }
}

// Encrypts with OpenSSL directly, so that the reader's streaming is checked against the
// library's one-shot result.
std::string cbc_encrypt(const std::string& key, const std::string& plain, bool pad) {
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(),
                                                                  EVP_CIPHER_CTX_free);
  // decrypt_cbc_file takes no initialization vector, so the zero block here has to match the one
  // it uses.
  const unsigned char iv[16] = {};
  // OpenSSL reads 32 bytes from the key without knowing its length, so callers must pass exactly
  // that many.
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()), iv);
  // With padding off, plain must be a multiple of 16 bytes, since OpenSSL will not finish a part
  // block.
  EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0);
  // Padding adds 1 to 16 bytes, so one spare block is enough: 15 bytes become 16, and 16 become
  // 32. The final call writes behind the n bytes already there, and the resize drops what was not
  // used.
  std::string out(plain.size() + 16, '\0');
  int n = 0, m = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  EVP_EncryptUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx.get(), o + n, &m);
  out.resize(static_cast<std::size_t>(n + m));
  return out;
}

TEST(DecryptCbcFile, RemovesValidPaddingAcrossChunkBoundaries) {
  TempDir dir;
  const std::string key(32, '\x42');
  const std::size_t chunk = 1 << 20;
  // The sizes surround the 16-byte block and one MiB. With padding, chunk - 16 and chunk - 1 both
  // give exactly one MiB of ciphertext, while chunk gives 16 bytes more, leaving the padding alone
  // behind the boundary. Size 0 is a single block of padding and must give an empty file.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16},
                           std::size_t{17}, chunk - 16, chunk - 1, chunk, chunk + 1,
                           2 * chunk + 31}) {
    SCOPED_TRACE(size);
    std::string plain(size, '\0');
    for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<char>(i * 7 + size);
    write_text(dir / "in", cbc_encrypt(key, plain, true));
    EXPECT_TRUE(decrypt_cbc_file(SecretKey(key), dir / "in", dir / "out", Padding::pkcs7));
    EXPECT_EQ(read_text(dir / "out"), plain);
  }
}

TEST(DecryptCbcFile, KeepsEveryByteWhenThePaddingIsInvalid) {
  TempDir dir;
  const std::string key(32, '\x17');
  const std::string body(16, 'a');
  // Each ending breaks one padding rule: a count of 0, a count of 17 in a 16-byte block, a count
  // of 2 after a 1, and a count of 3 where only two bytes are 3.
  for (const std::string& last : {std::string(16, '\0'), std::string(15, 'b') + "\x11",
                                  std::string(14, 'b') + "\x01\x02",
                                  std::string(13, 'b') + "\x02\x03\x03"}) {
    std::string plain = body + last;
    write_text(dir / "in", cbc_encrypt(key, plain, false));
    // False reports the padding, not a lost file: all 32 bytes are still written. With
    // Padding::none the same bytes are not judged, so the result is true.
    EXPECT_FALSE(decrypt_cbc_file(SecretKey(key), dir / "in", dir / "out", Padding::pkcs7));
    EXPECT_EQ(read_text(dir / "out"), plain);
    EXPECT_TRUE(decrypt_cbc_file(SecretKey(key), dir / "in", dir / "whole", Padding::none));
    EXPECT_EQ(read_text(dir / "whole"), plain);
  }
}

// The stop is asked before each piece: a large video's decryption ends at the piece where it is
// heard, not at its end, and goes on to the end while it is not.
TEST(DecryptCbcFile, AsksItsStopBeforeEachPieceAndEndsWhereItIsHeard) {
  TempDir dir;
  const std::string key(32, '\x29');
  // Four whole pieces and the padding's block: five pieces.
  std::string plain(4 * DECRYPT_STOP_BLOCK, '\0');
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 13 + i / 4096);
  write_text(dir / "in", cbc_encrypt(key, plain, true));
  // The counter is raised before it is compared, so its first value is 1 and 0 is never matched:
  // that round runs to the end.
  for (int heard_at : {1, 3, 5, 0}) {
    SCOPED_TRACE(heard_at);
    int asks = 0;
    const CancelCheck stop = [&] { return ++asks == heard_at; };
    if (heard_at == 0) {
      EXPECT_TRUE(decrypt_cbc_file(SecretKey(key), dir / "in", dir / "out", Padding::pkcs7, stop));
      EXPECT_EQ(asks, 5);
      EXPECT_EQ(read_text(dir / "out"), plain);
      continue;
    }
    EXPECT_THROW(decrypt_cbc_file(SecretKey(key), dir / "in", dir / "out", Padding::pkcs7, stop),
                 Stopped);
    EXPECT_EQ(asks, heard_at);
    // What was written is the start of the plain text, at most the pieces before the stop.
    const std::string out = read_text(dir / "out");
    // Stopping at ask 3 allows at most two pieces, and at ask 1 none. It is an upper bound because
    // a decryptor may hold back its last block until it knows whether padding follows.
    EXPECT_LE(out.size(), static_cast<std::size_t>(heard_at - 1) * DECRYPT_STOP_BLOCK);
    EXPECT_EQ(out, plain.substr(0, out.size()));
  }
}

TEST(DecryptCbcFile, RefusesACiphertextOfPartBlocks) {
  TempDir dir;
  // 33 bytes are two blocks and one byte over, which CBC cannot produce.
  write_text(dir / "in", std::string(33, 'x'));
  EXPECT_THROW(decrypt_cbc_file(SecretKey(std::string(32, 'k')), dir / "in", dir / "out",
                                Padding::pkcs7),
               std::runtime_error);
  EXPECT_THROW(decrypt_cbc_file(SecretKey(std::string(32, 'k')), dir / "absent", dir / "out",
                                Padding::pkcs7),
               std::runtime_error);
}

}  // namespace
}  // namespace talvex
