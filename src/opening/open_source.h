#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "opening/whatsapp_data.h"
#include "platform/progress.h"
#include "sources/source.h"

namespace talvex {

namespace fs = std::filesystem;

// Opens a source into `work` (created when missing): copies or extracts its databases there and
// builds the WhatsAppData on the copy. `password` is the backup password or Android key; kinds
// that need none ignore it. `progress` (may be empty) is called on this thread with messages
// that carry no fraction. The source itself is only read. `stop` (may be empty) is asked on this
// thread while the databases are copied or decrypted (see the openers); once it answers true
// the opening ends with Stopped, leaving no part of the file it was writing.
//
// mac and db: the database file named by the source is copied as "ChatStorage.sqlite" with
// its companions and the "ContactsV2.sqlite" and "CallHistory.sqlite" beside it; media
// resolve below `media_root` (the database's folder when absent).
//
// backup (captures included): see open_ios_backup (opening/ios_backup.h).
//
// android: see open_android (opening/android.h); `password` is the 64-digit key.
//
// Throws UserError for a source whose `refusal` recognition set (with that message, before
// anything is created), for the refusals of open_ios_backup and open_android, and for a chat
// database that is missing, damaged or not an SQLite database, or lacks the chat tables (a
// ChatDatabaseError of any opener, told in a sentence that names the file as the user knows it:
// the chosen file, "ChatStorage.sqlite in the backup <folder>", or the Android folder's
// database); std::system_error when copying fails, std::runtime_error when an encrypted backup
// is damaged, DatabaseError for other engine errors, Stopped when stopped, and
// std::invalid_argument for a `kind` outside SourceKind.
WhatsAppData open_source(const Source& source, const std::optional<std::string>& password,
                         const fs::path& work, const Progress& progress,
                         const CancelCheck& stop = {});

}  // namespace talvex
