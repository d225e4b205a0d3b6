#include "opening/ios_backup.h"

#include <array>
#include <memory>
#include <string_view>

#include "opening/encrypted_backup.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "sources/apps.h"
#include "sources/sqlite.h"

namespace talvex {
namespace {

constexpr std::string_view CHAT_DB = "ChatStorage.sqlite";

// The databases a backup may hold for the app, in the order they are copied; only the first is
// required.
constexpr std::array<std::string_view, 9> DATABASE_NAMES = {
    "ChatStorage.sqlite", "ChatStorage.sqlite-wal", "ChatStorage.sqlite-shm",
    "ContactsV2.sqlite",  "ContactsV2.sqlite-wal",  "ContactsV2.sqlite-shm",
    "CallHistory.sqlite", "CallHistory.sqlite-wal", "CallHistory.sqlite-shm",
};

// The optional databases an encrypted backup's are decrypted as: each with its companions, or
// not at all.
constexpr std::array<std::string_view, 2> OPTIONAL_DATABASES = {"ContactsV2.sqlite",
                                                                "CallHistory.sqlite"};

void report(const Progress& progress, const Phrase& message) {
  if (progress) progress(message, std::nullopt);
}

UserError not_contained(const Source& source) {
  const std::string app = app_label(source.app);
  return UserError(
      keyed("not_contained", "This backup does not contain " + app + " data.", {{"app", app}}));
}

// The manifest as it can be queried without writing beside it. Without a log the file alone
// holds every row, and it is read in place: copying a manifest of some hundred megabytes takes
// seconds. With one, the file and its log are copied into the working folder, where the engine
// may build its index, and the copies go again when this ends (after the connection).
class ManifestCopy {
 public:
  ManifestCopy(const fs::path& manifest_db, const fs::path& work, const CancelCheck& stop)
      : original_(manifest_db) {
    if (!has_write_ahead_log(manifest_db)) return;
    copy_ = work / "Manifest.db";
    try {
      copy_file_with_times(manifest_db, copy_, FileAccess::everyone_reads, stop);
      copy_file_with_times(with_ending(manifest_db, "-wal"), with_ending(copy_, "-wal"),
                           FileAccess::everyone_reads, stop);
    } catch (...) {
      remove_copies();  // a half-made copy's destructor does not run
      throw;
    }
  }
  ~ManifestCopy() { remove_copies(); }
  ManifestCopy(const ManifestCopy&) = delete;
  ManifestCopy& operator=(const ManifestCopy&) = delete;

  Database open() const {
    return copy_.empty() ? Database::open_immutable(original_) : Database::open_readonly(copy_);
  }

 private:
  void remove_copies() const noexcept {
    if (copy_.empty()) return;
    for (const char* ending : {"", "-wal", "-shm"}) remove_tree(with_ending(copy_, ending));
  }

  fs::path original_, copy_;
};

void check_manifest(const fs::path& backup) {
  if (is_file(backup / "Manifest.db")) return;
  if (is_file(backup / "Manifest.mbdb"))
    throw UserError(keyed("old_backup",
                          "This backup is from iOS 9 or older (Manifest.mbdb) and is not "
                          "supported."));
  throw UserError(keyed("no_manifest", "No Manifest.db found in " + path_text(backup) + ".",
                        {{"path", path_text(backup)}}));
}

WhatsAppData open_plain(const Source& source, const fs::path& work, const Progress& progress,
                        const CancelCheck& stop) {
  report(progress, keyed("reading_manifest", "Reading backup manifest \u2026"));
  ManifestIndex index =
      read_manifest_index(source.path / "Manifest.db", app_domain(source.app), work, stop);
  if (!index.count(std::string(CHAT_DB))) throw not_contained(source);
  auto media = std::make_unique<PlainBackupMedia>(source.path, std::move(index));

  report(progress,
         keyed("copying_from_backup", "Copying WhatsApp database out of the backup \u2026"));
  for (std::string_view name : DATABASE_NAMES) {
    auto it = media->index().find(std::string(name));
    if (it == media->index().end()) continue;
    if (std::optional<fs::path> stored = media->path_for_id(it->second))
      copy_file_with_times(*stored, work / name, FileAccess::owner_only, stop);
  }
  return WhatsAppData(work / CHAT_DB, std::move(media), work, DataPlatform::ios);
}

std::unique_ptr<EncryptedBackupReader> unlock(const fs::path& backup, const std::string& password,
                                              const fs::path& work) {
  std::unique_ptr<EncryptedBackupReader> reader = open_encrypted_backup(backup, password, work);
  try {
    reader->test_decryption();
  } catch (const WrongPasswordError&) {
    throw UserError(keyed("wrong_password", "Wrong backup password."));
  }
  return reader;
}

// Decrypts the optional database `name` with its companions, or none of them. Without the
// address book the chats still open, only without contact names, and without the call history
// they lack the calls; part of either (the main file without its log) could show stale rows.
void extract_optional(EncryptedBackupReader& reader, std::string_view name,
                      const std::string& domain, const fs::path& work, const CancelCheck& stop) {
  try {
    reader.extract_files(std::string(name) + "%", domain, work, stop);
  } catch (const std::exception&) {
    for (const char* ending : {"", "-wal", "-shm"}) remove_tree(work / (std::string(name) + ending));
  }
}

// A stop is heard between the blocks of each database decrypted and between the databases.
WhatsAppData open_encrypted(const Source& source, const std::optional<std::string>& password,
                            const fs::path& work, const Progress& progress,
                            const CancelCheck& stop) {
  if (!password || password->empty())
    throw SecretNeeded(
        SecretNeeded::Secret::backup_password,
        keyed("password_needed", "This backup is encrypted. Please enter the backup password."));
  report(progress,
         keyed("unlocking_backup", "Unlocking encrypted backup (this takes a few seconds) \u2026"));
  std::unique_ptr<EncryptedBackupReader> reader = unlock(source.path, *password, work);
  stop_if_asked(stop, "unlocking " + path_text(source.path));

  report(progress, keyed("decrypting_database", "Decrypting WhatsApp database \u2026"));
  const std::string domain = app_domain(source.app);
  int written = reader->extract_files(std::string(CHAT_DB) + "%", domain, work, stop);
  if (written == 0 || !is_file(work / CHAT_DB)) throw not_contained(source);
  for (std::string_view name : OPTIONAL_DATABASES) {
    stop_if_asked(stop, "decrypting " + path_text(source.path));
    extract_optional(*reader, name, domain, work, stop);
  }
  stop_if_asked(stop, "decrypting " + path_text(source.path));
  auto media = std::make_unique<EncryptedBackupMedia>(std::move(reader), work, domain);
  return WhatsAppData(work / CHAT_DB, std::move(media), work, DataPlatform::ios);
}

}  // namespace

ManifestIndex read_manifest_index(const fs::path& manifest_db, const std::string& domain,
                                  const fs::path& work, const CancelCheck& stop) {
  ManifestIndex index;
  try {
    ManifestCopy copy(manifest_db, work, stop);
    Database manifest = copy.open();
    Statement query =
        manifest.prepare("SELECT fileID, relativePath FROM Files WHERE domain = ?1 AND flags = 1");
    query.bind(1, domain);
    while (query.step()) index[query.get_text(1)] = query.get_text(0);
  } catch (const DatabaseError&) {
    throw UserError(keyed("manifest_unreadable",
                          "Manifest.db could not be read. If this backup is encrypted, choose it "
                          "as encrypted and enter the backup password."));
  }
  return index;
}

WhatsAppData open_ios_backup(const Source& source, const std::optional<std::string>& password,
                             const fs::path& work, const Progress& progress,
                             const CancelCheck& stop) {
  check_manifest(source.path);
  if (source.encrypted) return open_encrypted(source, password, work, progress, stop);
  return open_plain(source, work, progress, stop);
}

}  // namespace talvex
