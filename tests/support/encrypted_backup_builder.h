#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvex::testing {

namespace fs = std::filesystem;

// One row of a built backup's Files table, with its stored file.
struct BackupFileSpec {
  std::string domain{};
  std::string relative_path{};
  std::string contents{};
  std::int64_t flags = 1;                      // 1 file, 2 folder (stored without data)
  std::optional<std::uint64_t> recorded_size{};  // Size in the archive; else the contents' size
  std::optional<std::uint64_t> mode{};         // Mode; 0100644 or 040755 by flags if absent
  bool key_by_reference = false;  // EncryptionKey's NS.data as a reference instead of inline
  bool encrypted = true;          // false: no EncryptionKey and no stored file (empty files)
  bool pkcs7_padding = true;      // false: contents (whole blocks) stored without padding
  std::uint32_t protection_class = 3;
  std::optional<std::string> archive{};  // replaces the built `file` blob when present
};

// How the backup is locked. The counts are tiny so that tests unlock in milliseconds.
struct EncryptedBackupOptions {
  std::string password = "secret";
  // DPIC; 0 makes a backup of the scheme before iOS 10.2: no DPSL/DPIC, no ManifestKey and a
  // Manifest.db in the clear.
  std::uint32_t dp_iterations = 1000;
  std::uint32_t iterations = 10;  // ITER
  std::uint32_t manifest_class = 4;
  bool pad_manifest = true;  // PKCS#7-pad the encrypted Manifest.db
};

// Writes an encrypted backup into `folder` (created when missing): Manifest.plist with the
// keybag (classes 1 to 11; those with WRAP 3 carry keys that no password unwraps), ManifestKey
// and IsEncrypted; Manifest.db encrypted with its own key; each file encrypted with its own key
// and stored in the two-level layout. Throws std::runtime_error on failure.
void write_encrypted_backup(const fs::path& folder, const EncryptedBackupOptions& options,
                            const std::vector<BackupFileSpec>& files);

// The stored name of a backup file: hexadecimal SHA-1 of "<domain>-<relative path>".
std::string backup_file_id(const std::string& domain, const std::string& relative_path);

// Reads or replaces one data entry of the backup folder's Manifest.plist (to damage it).
std::string manifest_plist_data(const fs::path& folder, const std::string& key);
void set_manifest_plist_data(const fs::path& folder, const std::string& key,
                             const std::string& bytes);

}  // namespace talvex::testing
