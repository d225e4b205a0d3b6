#include "opening/open_source.h"

#include "opening/android.h"
#include "opening/ios_backup.h"
#include "platform/errors.h"

namespace talvex {
namespace {

void report(const Progress& progress, const std::string& message) {
  if (progress) progress(message, std::nullopt);
}

WhatsAppData open_database_file(const Source& source, const fs::path& work,
                                const Progress& progress) {
  report(progress, "Copying database from " + source.path.string() + " \u2026");
  fs::path copy = copy_db_files(source.path, work);
  fs::path root = source.media_root ? *source.media_root : source.path.parent_path();
  return WhatsAppData(copy, std::make_unique<FolderMedia>(root), work, DataPlatform::ios);
}

}  // namespace

WhatsAppData open_source(const Source& source,
                         const std::optional<std::string>& password,
                         const fs::path& work, const Progress& progress) {
  fs::create_directories(work);
  if (source.kind == "mac" || source.kind == "db")
    return open_database_file(source, work, progress);
  if (source.kind == "android") return open_android(source, password, work, progress);
  return open_ios_backup(source, password, work, progress);
}

}  // namespace talvex
