#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvex {

// What an encrypted backup's Manifest.plist says about unlocking it.
struct EncryptedManifestInfo {
  bool is_encrypted = false;                // IsEncrypted
  std::string keybag;                       // BackupKeyBag
  std::optional<std::string> manifest_key;  // ManifestKey (iOS 10.2 and later)
};

// Reads the contents of a Manifest.plist (binary or XML). Throws std::runtime_error when it is
// not a property list holding a dictionary with a BackupKeyBag, or when ManifestKey is present
// but not data; PlistRefused (sources/plist.h) when it is past the parser's limits.
EncryptedManifestInfo parse_encrypted_manifest_info(std::string_view contents);

// What the reader needs of one file's record, the keyed archive in the `file` column of
// Manifest.db's Files table.
struct ArchivedFile {
  std::optional<std::uint64_t> size;  // Size, as recorded when the backup began
  std::optional<std::uint64_t> mode;  // Mode: file type and permission bits
  // EncryptionKey's bytes: a 4-byte little-endian protection class and the wrapped file key.
  // Absent for folders, links and empty files.
  std::optional<std::string> encryption_key;
};

// Reads a keyed archive (NSKeyedArchiver's binary property list), following its object
// references wherever the archive uses them. Throws std::runtime_error when the blob is not
// such an archive or a reference points outside it; PlistRefused when it is past the parser's
// limits.
ArchivedFile parse_archived_file(std::string_view blob);

}  // namespace talvex
