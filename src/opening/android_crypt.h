#pragma once

// Our decryptor of Android chat backups: the phone's "key" file and the 64-digit end-to-end key,
// the crypt12, crypt14 and crypt15 containers (AES-256-GCM, 16-byte IV), and the zlib stream
// inside them. Every function here is pure apart from the files it is given: any thread may call
// any of them, and they share no state.

#include <array>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/progress.h"

namespace talvex {

namespace fs = std::filesystem;

// Base of the decryptor's own errors; the message is an English sentence naming the file.
class AndroidCryptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file is not a container or key file this decryptor understands: garbage, cut off inside
// its header, an absurd header length, or a kind we cannot open (a passkey-protected backup).
class AndroidFormatError : public AndroidCryptError {
 public:
  using AndroidCryptError::AndroidCryptError;
};

// A well-formed backup of a kind that cannot be turned into a chat database here: a crypt15
// backup protected with a passkey (its key is held by the vendor's servers, not by the user),
// or an authentic container whose plaintext is a ZIP archive (the incremental backups
// "msgstore-increment-N" and the sticker and wallpaper backups).
class AndroidUnsupportedBackup : public AndroidFormatError {
 public:
  enum class Kind { passkey, archive };
  AndroidUnsupportedBackup(Kind what, const std::string& message)
      : AndroidFormatError(message), kind(what) {}
  Kind kind;
};

// The key does not open this container. GCM cannot tell a wrong key from damaged ciphertext,
// so a container whose tail was cut off or altered lands here too. Decrypted data that is not
// an SQLite database (nor a ZIP archive) is reported the same way: to the user both mean "this
// key does not give a readable database".
class AndroidKeyMismatch : public AndroidCryptError {
 public:
  enum class Reason {
    authentication_failed,  // the GCM tag did not verify
    other_account,          // the key file's salts differ from the container's copies
    wrong_key_kind,         // a key-file key for crypt15, or a 64-digit key for crypt12/14
    not_a_database,         // authentic, but not SQLite (raw or inflated)
  };
  AndroidKeyMismatch(Reason why, const std::string& message)
      : AndroidCryptError(message), reason(why) {}
  Reason reason;
};

// The decrypted (and inflated) database would be larger than the limit it was given: a zlib
// stream that inflates without end, or a database too large for the free space. The message
// names the file and the limit.
class AndroidTooLarge : public AndroidCryptError {
 public:
  AndroidTooLarge(const std::string& message, std::uint64_t limit_bytes)
      : AndroidCryptError(message), limit(limit_bytes) {}
  std::uint64_t limit;
};

// The largest chat database decrypt_android_db writes, whatever the free space: real ones stay
// far below it.
inline constexpr std::uint64_t ANDROID_DB_MAX = std::uint64_t{64} << 30;
// What decrypt_android_db leaves free on the output's disk at the least, for the rest of the
// run (SQLite's temporary files, the contacts database).
inline constexpr std::uint64_t ANDROID_FREE_RESERVE = std::uint64_t{256} << 20;

// The limit decrypt_android_db uses when `free_bytes` are free where it writes: ANDROID_DB_MAX,
// or the free space less ANDROID_FREE_RESERVE when that is smaller (0 when there is not even
// the reserve). Pure.
std::uint64_t android_output_limit(std::uint64_t free_bytes);

enum class AndroidFormat { crypt12, crypt14, crypt15 };

// "crypt12", "crypt14" or "crypt15".
std::string_view format_name(AndroidFormat format);

// The format named by the file's last extension (".crypt12", ".crypt14", ".crypt15"), or absent.
std::optional<AndroidFormat> android_format_from_name(const fs::path& file);

// A key ready for AES-256-GCM.
struct AndroidKey {
  enum class Kind {
    key_file,    // the phone's "key" file; opens crypt12 and crypt14
    backup_key,  // the 64-digit end-to-end key (or encrypted_backup.key); opens crypt15
  };
  Kind kind = Kind::key_file;
  std::array<std::uint8_t, 32> aes_key{};
  // Only for Kind::key_file: the account's salts, which a container repeats in its header.
  std::array<std::uint8_t, 32> server_salt{};
  std::array<std::uint8_t, 16> google_id_salt{};
};

// The text with every character that is not a hexadecimal digit removed, lower-cased; absent
// text gives "". Never throws.
std::string normalize_android_key(std::optional<std::string_view> text);

// The crypt15 key of a 64-digit end-to-end key: the digits are the root key, from which the AES
// key is derived with HKDF-SHA256 (empty salt, info "backup encryption").
// REQUIRES exactly 64 hexadecimal digits (either case); throws std::invalid_argument otherwise.
AndroidKey android_key_from_hex(std::string_view hex64);

// The key in a Java-serialized byte array file: the phone's 158-byte "key" file (a byte[131]
// holding the salts and the AES key; Kind::key_file), or encrypted_backup.key (a byte[32] root
// key; Kind::backup_key). Throws AndroidFormatError when the file is not such a key file (its
// checksum included), std::filesystem::filesystem_error when it cannot be read.
AndroidKey android_key_from_file(const fs::path& key_file);

// What a container's header says.
struct AndroidContainer {
  AndroidFormat format = AndroidFormat::crypt15;
  std::array<std::uint8_t, 16> iv{};
  // The account's salts as crypt12 and crypt14 headers repeat them, when present.
  std::optional<std::array<std::uint8_t, 32>> server_salt;
  std::optional<std::array<std::uint8_t, 16>> google_id_salt;
  std::string app_version;          // "2.22.5.13", or "" when the header has none
  std::uint64_t data_offset = 0;    // where the ciphertext starts: the header's size
  std::uint64_t trailer_size = 0;   // bytes after the ciphertext: the tag, an MD5, (crypt12) 4 more
};

// Reads the header of the container that `in` holds from its current position (the file's
// start), recognising crypt12, crypt14 and crypt15 by their content, and leaves `in` positioned
// at the first ciphertext byte. When `expected` is given (the format of the file's name), a
// container of another format is refused. Throws AndroidFormatError for anything else,
// including a header that is cut off, and AndroidUnsupportedBackup for a passkey-protected one;
// never reads more than 64 KiB plus a few bytes.
AndroidContainer read_android_header(std::istream& in,
                                     std::optional<AndroidFormat> expected = std::nullopt,
                                     const std::string& file_label = "The file");

struct AndroidDecryptResult {
  AndroidFormat format = AndroidFormat::crypt15;
  bool compressed = false;   // the plaintext was a zlib stream
  bool checksum_ok = false;  // the container's MD5 trailer matched; the GCM tag is what counts
};

// Decrypts the container into `out_file`, inflating it when the plaintext is a zlib stream
// (anything after the stream's end is ignored) and keeping it as it is otherwise; the result
// must begin with "SQLite format 3\0". The format comes from the file's content, checked against
// its name's extension when the name has one. Works in chunks of 1 MiB, so memory does not grow
// with the file: this thread reads and decrypts them while a second one inflates and a third
// writes, and all of them have stopped when it returns or throws. The output is written to a
// temporary file beside `out_file` and renamed over it only when the tag verified and the result
// is an SQLite database; on every failure the temporary file is removed and `out_file` is left
// as it was.
// The output stops as soon as it would pass `max_output` bytes (absent: android_output_limit of
// the free space beside `out_file` when the decryption starts), so that a small container that
// inflates without end cannot fill the disk.
// `stop` (may be empty) is asked before each chunk; once it answers true the temporary file is
// removed and Stopped is thrown.
// Throws AndroidKeyMismatch (wrong key, damaged ciphertext, not a database),
// AndroidUnsupportedBackup (passkey-protected, or authentic but a ZIP archive), AndroidFormatError
// (not a supported container), AndroidTooLarge (the output passed the limit),
// std::filesystem::filesystem_error or std::system_error (I/O).
AndroidDecryptResult decrypt_android_db(const fs::path& container, const AndroidKey& key,
                                        const fs::path& out_file,
                                        std::optional<std::uint64_t> max_output = std::nullopt,
                                        const CancelCheck& stop = {});

}  // namespace talvex
