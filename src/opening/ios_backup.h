#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "opening/whatsapp_data.h"
#include "platform/progress.h"
#include "sources/source.h"

namespace talvex {

namespace fs = std::filesystem;

// Relative path inside one backup domain -> file ID, for the plain files of that domain.
using ManifestIndex = std::map<std::string, std::string>;

// The index of the plain files (flags 1) of `domain` in an unencrypted backup's "Manifest.db",
// rows in its write-ahead log ("Manifest.db-wal") included. Nothing is created beside the
// manifest: without a log it is opened immutable in place; with one, the manifest and its log
// are copied into `work` (which must exist) and read there, and the copies are deleted before
// this returns. When a relative path is listed twice, the row read last wins. Throws UserError
// when the manifest cannot be queried (missing Files table, encrypted or damaged file),
// std::system_error when copying fails, Stopped once `stop` (may be empty; asked between the
// blocks copied) answers true; the connection is closed and the copies deleted on every way out.
ManifestIndex read_manifest_index(const fs::path& manifest_db, const std::string& domain,
                                  const fs::path& work, const CancelCheck& stop = {});

// Opens the iPhone backup (or capture) in `source.path` for the app `source.app`: copies or
// decrypts "ChatStorage.sqlite", "ContactsV2.sqlite" and "CallHistory.sqlite" with their "-wal"
// and "-shm" companions into `work` (which must exist) and builds the WhatsAppData
// (DataPlatform::ios) on the copy. A plain backup's media resolve through its manifest index
// (PlainBackupMedia); an encrypted backup's (`source.encrypted`) are decrypted on demand into
// `work` by the unlocked reader that the resolver keeps (EncryptedBackupMedia). Contacts or a call
// history that cannot be extracted from an encrypted backup are left out (no contact names, no
// calls).
//
// `password` unlocks an encrypted backup; a plain one ignores it. It appears in no message and
// no file. `progress` (may be empty) is called on this thread with messages that carry no
// fraction. The backup folder is only read. `stop` (may be empty) is asked between the blocks
// copied or decrypted and between the files; once it answers true Stopped is thrown, and no
// part of the file being copied or decrypted stays.
//
// Throws UserError, in this order of checks, for: a backup without "Manifest.db" (an iOS 9 one
// with "Manifest.mbdb", or none at all); a plain backup whose manifest cannot be queried; an
// encrypted backup without a password (before any key derivation) or with a wrong one; a backup
// without the app's chat database. Other failures propagate unchanged: std::runtime_error from
// the encrypted reader (damaged backup), std::system_error from copying, ChatDatabaseError when
// the copy is not a readable chat database (for instance when its stored file is missing).
WhatsAppData open_ios_backup(const Source& source, const std::optional<std::string>& password,
                             const fs::path& work, const Progress& progress,
                             const CancelCheck& stop = {});

}  // namespace talvex
