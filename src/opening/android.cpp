/*
 * Opens an Android app folder by building a working copy of its databases and wrapping that in a
 * WhatsAppData. open_android picks the chat database, then either copies it with its SQLite
 * companions or decrypts it, in both cases to the same name in the working folder. An address book
 * beside the database follows, and media are read from their own folder. For a container, the
 * format decides where the key comes from, and the decryptor's own exceptions are turned into
 * UserError.
 */
#include "opening/android.h"

#include "opening/android_crypt.h"
#include "platform/contained.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "sources/recognise.h"

namespace talvex {
namespace {

constexpr char KEY_MISMATCH[] = "Decryption failed: the key does not match this backup file.";
constexpr char NEED_HEX_KEY[] =
    "Enter the 64-digit encryption key from WhatsApp (Settings \u2192 Chats \u2192 Chat backup "
    "\u2192 End-to-end encrypted backup).";

void report(const Progress& progress, const Phrase& message) {
  if (progress) progress(message, std::nullopt);
}

// A database copied from a rooted phone may still hold recent rows in its write-ahead log.
void copy_with_companions(const fs::path& from, const fs::path& to, const CancelCheck& stop) {
  copy_file_with_times(from, to, FileAccess::owner_only, stop);
  for (const char* ending : {"-wal", "-shm"}) {
    // SQLite finds a write-ahead log by the database's name, so each companion is looked up under
    // the source's name and copied under the name of `to`. A missing one is normal and skipped, as
    // is one that is a link.
    const fs::path companion = with_ending(from, ending);
    if (is_file(companion) && !is_link_entry(companion))
      copy_file_with_times(companion, with_ending(to, ending), FileAccess::owner_only, stop);
  }
}

// A crypt15 container takes the typed key; every other format ignores it and reads the file "key"
// from the container's own folder.
AndroidKey key_for(const fs::path& container, AndroidFormat format,
                   const std::optional<std::string>& typed) {
  const std::string name = path_text(container.filename());
  if (format == AndroidFormat::crypt15) {
    const std::string hex = normalize_android_key(typed);
    // Counted after normalizing, so a key typed in groups with spaces between them still has its
    // 64 digits; one digit fewer or more asks for the key again.
    if (hex.size() != 64) {
      throw SecretNeeded(SecretNeeded::Secret::android_key, keyed("android_key_needed", NEED_HEX_KEY));
    }
    return android_key_from_hex(hex);
  }
  const fs::path key_file = container.parent_path() / "key";
  if (!is_file(key_file))
    throw UserError(keyed("key_file_needed",
                          name +
                              " needs WhatsApp's 'key' file (only reachable on a rooted phone). "
                              "Put it in the Databases folder, or turn on the 64-digit key in "
                              "WhatsApp and back up again.",
                          {{"file", name}}));
  // Only a malformed key file is reworded here; a failure to read it passes through as the
  // file-system error it is.
  try {
    return android_key_from_file(key_file);
  } catch (const AndroidFormatError&) {
    throw UserError(keyed("key_file_damaged",
                          "The 'key' file in the Databases folder is damaged or is not a "
                          "WhatsApp key file."));
  }
}

// Any kind other than passkey gets the incremental-backup message, so a new kind needs its own
// branch here.
Phrase unsupported_message(const AndroidUnsupportedBackup& e, const std::string& name) {
  if (e.kind == AndroidUnsupportedBackup::Kind::passkey)
    return keyed("passkey_backup",
                 name +
                     " is protected with a passkey. Passkey-protected backups cannot be opened "
                     "offline: turn on the 64-digit end-to-end key in WhatsApp (Settings \u2192 "
                     "Chats \u2192 Chat backup \u2192 End-to-end encrypted backup) and back up "
                     "again.",
                 {{"file", name}});
  return keyed("incremental_backup",
               name +
                   " holds an archive, not a chat database, as incremental backups "
                   "(msgstore-increment) do. Incremental backups are not supported: choose the "
                   "full msgstore backup instead.",
               {{"file", name}});
}

// The decryptor's own errors name the file in finished sentences; they become the messages the
// user sees. File-system errors stay what they are.
void decrypt(const fs::path& container, const std::optional<std::string>& typed,
             const fs::path& dest, const CancelCheck& stop) {
  const std::string name = path_text(container.filename());
  // Only names that the chat-database pattern accepts reach here, and they end in a format.
  const AndroidFormat format = android_format_from_name(container).value_or(AndroidFormat::crypt15);
  // The key is settled before the decryptor starts, so a missing or malformed one is reported
  // before any output is begun.
  const AndroidKey key = key_for(container, format, typed);
  try {
    // Without an explicit limit, the decryptor bounds the output by the free space of the folder
    // that holds `dest`.
    decrypt_android_db(container, key, dest, std::nullopt, stop);
  } catch (const AndroidKeyMismatch&) {
    // One message covers every reason for a mismatch: a tag that fails, a key file from another
    // account, or a plaintext that is not a database. The decryptor's more exact wording is
    // dropped here.
    throw UserError(keyed("key_mismatch", KEY_MISMATCH));
  } catch (const AndroidUnsupportedBackup& e) {
    throw UserError(unsupported_message(e, name));
  } catch (const AndroidFormatError& e) {
    throw UserError(e.what());
  } catch (const AndroidTooLarge& e) {
    throw UserError(e.what());
  }
}

}  // namespace

WhatsAppData open_android(const Source& source, const std::optional<std::string>& key,
                          const fs::path& work, const Progress& progress,
                          const CancelCheck& stop) {
  // A database named by the source wins; the folder is searched only when there is none.
  const std::optional<fs::path> db =
      source.database ? source.database : android_newest_db(source.path);
  if (!db) {
    throw UserError(
        keyed("no_msgstore", "No msgstore database found in the Databases folder."));
  }
  const fs::path dest = work / "msgstore.db";
  // Only the last ending counts: "msgstore.db" is copied, while "msgstore.db.crypt15" has the
  // extension ".crypt15" and is decrypted.
  if (db->extension() == ".db") {
    report(progress, keyed("copying_android_db",
                           "Copying the Android database " + path_text(db->filename()) + " \u2026",
                           {{"file", path_text(db->filename())}}));
    // The database may be a link the user named; its companions may not.
    copy_with_companions(resolved_root(*db), dest, stop);
  } else {
    report(progress, keyed("decrypting_file", "Decrypting " + path_text(db->filename()) + " \u2026",
                           {{"file", path_text(db->filename())}}));
    decrypt(*db, key, dest, stop);
  }
  // Looked for beside the database actually chosen, which need not lie below source.path.
  const fs::path contacts = db->parent_path() / "wa.db";
  // An address book that is a link is no file of this folder; the chats open without names.
  if (is_file(contacts) && !is_link_entry(contacts)) copy_with_companions(contacts, work / "wa.db", stop);
  const fs::path root = source.media_root ? *source.media_root : source.path;
  // Built last, once the copies are in place in `work`.
  return WhatsAppData(dest, std::make_unique<FolderMedia>(root), work, DataPlatform::android);
}

}  // namespace talvex
