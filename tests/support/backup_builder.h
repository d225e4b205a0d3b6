#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "sources/sqlite.h"
#include "support/plist_builder.h"

namespace talvex::testing {

// Where a backup keeps the file with a given ID: "<id[0:2]>/<id>" in current backups, "<id>"
// directly in the folder in very old ones.
enum class StoredLayout { two_level, flat };

// The Manifest.plist values recognition reads; absent ones are left out of the file.
struct ManifestPlistFields {
  std::optional<bool> encrypted;            // IsEncrypted
  std::optional<double> date;               // Date, as a Unix time
  std::optional<std::string> device_name;   // Lockdown / DeviceName
  std::optional<std::string> product_type;  // Lockdown / ProductType
};

// The Info.plist values recognition reads; absent ones are left out of the file.
struct InfoPlistFields {
  std::optional<std::string> device_name;   // Device Name
  std::optional<std::string> product_name;  // Product Name
  std::optional<double> last_backup_date;   // Last Backup Date, as a Unix time
};

PlistValue manifest_plist(const ManifestPlistFields& fields);
PlistValue info_plist(const InfoPlistFields& fields);

// Builds an iPhone backup folder piece by piece; every piece is optional, so a test can leave
// out or damage any of them. Each call writes at once and closes what it opened, so the folder
// is complete between calls (a WAL manifest is checkpointed, leaving no -wal file behind,
// unless keep_rows_in_log asks otherwise).
class BackupBuilder {
 public:
  // Creates the folder (and its parents).
  explicit BackupBuilder(std::filesystem::path folder,
                         StoredLayout layout = StoredLayout::two_level);

  // A backup's file ID: the lower-case SHA-1 hex digest of "<domain>-<relativePath>".
  static std::string file_id(const std::string& domain, const std::string& relative_path);

  const std::filesystem::path& folder() const { return folder_; }
  void set_layout(StoredLayout layout) { layout_ = layout; }

  BackupBuilder& write_manifest_plist(const ManifestPlistFields& fields,
                                      PlistFormat format = PlistFormat::binary);
  BackupBuilder& write_info_plist(const InfoPlistFields& fields,
                                  PlistFormat format = PlistFormat::binary);
  // Any property list under any name in the folder.
  BackupBuilder& write_plist(const std::string& name, const PlistValue& value,
                             PlistFormat format = PlistFormat::binary);

  // Creates Manifest.db with empty `Files` (fileID, domain, relativePath, flags, file BLOB) and
  // `Properties` (key, value) tables when it does not exist yet; in WAL journal mode when asked.
  BackupBuilder& create_manifest_db(bool wal = false);
  // From now on rows go into a write-ahead log, "Manifest.db-wal", that is never folded back
  // into Manifest.db and has no "-shm" index beside it, as when a backup is copied while its
  // manifest is still open: a reader that ignores the log does not see them. Creates the
  // manifest first when needed (its tables in the main file).
  BackupBuilder& keep_rows_in_log();
  // Adds one `Files` row (creating the manifest when needed). `file` is the row's archived
  // file-attributes blob; NULL when absent.
  BackupBuilder& add_row(const std::string& id, const std::string& domain,
                         const std::string& relative_path, int flags,
                         const std::optional<std::string>& file = std::nullopt);
  // Adds a plain file (flags 1) with its row and stores its contents in the layout. Returns the
  // file ID.
  std::string add_file(const std::string& domain, const std::string& relative_path,
                       const std::string& contents,
                       const std::optional<std::string>& file = std::nullopt);
  // Adds a folder row (flags 2) without stored contents.
  BackupBuilder& add_folder(const std::string& domain, const std::string& relative_path);

  // Where a file ID is stored in the current layout.
  std::filesystem::path stored_path(const std::string& id) const;
  std::filesystem::path manifest_db() const { return folder_ / "Manifest.db"; }

 private:
  std::filesystem::path folder_;
  StoredLayout layout_;
  bool rows_in_log_ = false;

  static void insert_row(const Database& db, const std::string& id, const std::string& domain,
                         const std::string& relative_path, int flags,
                         const std::optional<std::string>& file);
};

}  // namespace talvex::testing
