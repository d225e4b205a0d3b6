#pragma once

// Opening an Android app folder copied from a phone: the folder that holds "Databases" (with
// msgstore.db, or an encrypted msgstore container, optionally wa.db and the phone's "key" file)
// and the media folders.

#include <filesystem>
#include <optional>
#include <string>

#include "opening/whatsapp_data.h"
#include "platform/progress.h"
#include "sources/source.h"

namespace talvex {

namespace fs = std::filesystem;

// Puts the chat database of the "android" source into `work` (which must exist) as
// "msgstore.db": a plain database is copied with its times and permission bits (and its "-wal"
// and "-shm" files when the phone's folder has them), an encrypted container is decrypted with
// our decryptor. "Databases/wa.db" is copied beside it when present. Media resolve below the
// source's media_root (the app folder when absent); the result has platform DataPlatform::android.
//
// `key` is the 64-digit end-to-end key for ".crypt15" containers (anything but hexadecimal
// digits is dropped first); .crypt12 and .crypt14 containers use "Databases/key" and ignore it.
// `progress` (may be empty) gets "Copying the Android database <file> …" or "Decrypting <file> …",
// without a fraction, on this thread. The app folder is only read, and a failed decryption
// leaves no "msgstore.db" in `work`. `stop` (may be empty) is asked between the blocks copied or
// decrypted; once it answers true Stopped is thrown, and no part of the file being written stays.
//
// Throws UserError with a message for the user (never holding the key) when there is no chat
// database, the key is missing or malformed, the "key" file is missing or not a key file, the
// container is damaged or of a kind that cannot be opened (passkey, incremental backup), or the
// key does not decrypt it to a database; std::system_error for the file system; DatabaseError
// when the resulting copy is not a database the engine can read.
WhatsAppData open_android(const Source& source, const std::optional<std::string>& key,
                          const fs::path& work, const Progress& progress,
                          const CancelCheck& stop = {});

}  // namespace talvex
