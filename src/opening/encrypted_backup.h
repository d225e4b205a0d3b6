#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "opening/encrypted_reader.h"

namespace talvex {

namespace fs = std::filesystem;

// Opens the password-protected iPhone backup in `backup_folder` (iOS 10.2 and later, and older
// backups that already have a Manifest.db). Reads Manifest.plist and its keybag now, but does
// not try the password: test_decryption does that (seconds of key derivation, done once per
// reader). Throws std::runtime_error when Manifest.plist is missing or damaged or does not
// describe an encrypted backup.
//
// The reader only ever reads the backup folder. Once unlocked it keeps a decrypted copy of
// Manifest.db in a private folder that it creates inside `work_folder` (which must exist) and
// deletes when it ends.
//
// Its operations match rows of Manifest.db's Files table: a row is a plain file when its flags
// are 1, or when they are 0 and its recorded mode is a regular file's. Patterns follow SQL's
// LIKE (ASCII letters match without regard to case); only "%" is a wildcard, "_" matches
// itself. Each written file appears under its final name only once complete. Unexpected
// failures (a damaged manifest, key or stored file) are std::runtime_error with a message
// naming what is wrong.
std::unique_ptr<EncryptedBackupReader> open_encrypted_backup(const fs::path& backup_folder,
                                                             const std::string& password,
                                                             const fs::path& work_folder);

}  // namespace talvex
