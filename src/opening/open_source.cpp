/*
 * Opens a source by choosing the opener for its kind, each of which yields a WhatsAppData over
 * databases in the work folder. A chat database that proves unreadable on the way is reported
 * again as a UserError that names the user's own file or backup instead of the working copy.
 */
#include "opening/open_source.h"

#include <stdexcept>

#include "opening/android.h"
#include "opening/ios_backup.h"
#include "platform/errors.h"
#include "platform/path_text.h"
#include "sources/apps.h"
#include "sources/recognise.h"

namespace talvex {
namespace {

void report(const Progress& progress, const Phrase& message) {
  if (progress) progress(message, std::nullopt);
}

WhatsAppData open_database_file(const Source& source, const fs::path& work,
                                const Progress& progress, const CancelCheck& stop) {
  // Reported before the copy starts, since copying a large database can take a while.
  report(progress, keyed("copying_database",
                         "Copying database from " + path_text(source.path) + " \u2026",
                         {{"path", path_text(source.path)}}));
  // The path comes back even if nothing was copied; the WhatsAppData constructor then finds no
  // file and throws ChatDatabaseError with Problem::missing.
  fs::path copy = copy_db_files(source.path, work, stop);
  // The fallback is the folder of the original database, not of the copy, because media are not
  // copied into the work folder.
  fs::path root = source.media_root ? *source.media_root : source.path.parent_path();
  return WhatsAppData(copy, std::make_unique<FolderMedia>(root), work, DataPlatform::ios);
}

WhatsAppData open_by_kind(const Source& source, const std::optional<std::string>& password,
                          const fs::path& work, const Progress& progress,
                          const CancelCheck& stop) {
  switch (source.kind) {
    case SourceKind::mac:
    case SourceKind::db:
      return open_database_file(source, work, progress, stop);
    case SourceKind::android:
      return open_android(source, password, work, progress, stop);
    case SourceKind::backup:
      return open_ios_backup(source, password, work, progress, stop);
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  throw std::invalid_argument("not a kind of source");
}

// The chat database as the user knows it: the file they chose, or the one inside their backup
// or folder (the working copy's name means nothing to them).
std::string chat_database_name(const Source& source) {
  if (source.kind == SourceKind::backup)
    return "ChatStorage.sqlite in the backup " + path_text(source.path);
  // With no database found, the folder itself is named.
  if (source.kind == SourceKind::android)
    return path_text(android_newest_db(source.path).value_or(source.path));
  return path_text(source.path);
}

UserError chat_database_refusal(const Source& source, ChatDatabaseError::Problem problem) {
  const std::string name = chat_database_name(source);
  switch (problem) {
    case ChatDatabaseError::Problem::missing:
      return UserError(keyed("db_missing", name + " is missing.", {{"name", name}}));
    case ChatDatabaseError::Problem::damaged:
      return UserError(keyed("db_damaged", name + " is damaged or is not an SQLite database.",
                             {{"name", name}}));
    // Leaves the switch for the shared ending, so a value outside the enumerators also gets a
    // message.
    case ChatDatabaseError::Problem::no_chat_table:
      break;
  }
  const std::string app = app_label(source.app);
  return UserError(keyed("db_not_chats",
                         name + " is not a " + app + " chat database (it has no chat table).",
                         {{"name", name}, {"app", app}}));
}

}  // namespace

WhatsAppData open_source(const Source& source, const std::optional<std::string>& password,
                         const fs::path& work, const Progress& progress,
                         const CancelCheck& stop) {
  // Tested before the work folder is created, so a refused source leaves nothing on disk.
  if (source.refusal) throw UserError(*source.refusal);
  fs::create_directories(work);
  try {
    return open_by_kind(source, password, work, progress, stop);
  } catch (const ChatDatabaseError& e) {
    // The caught error's own text gives the path of the working copy, so only its problem is
    // passed on; other exceptions leave unchanged.
    throw chat_database_refusal(source, e.problem());
  }
}

}  // namespace talvex
