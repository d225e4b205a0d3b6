/*
 * Writes the pieces of a phone backup folder for tests: two property lists, a SQLite manifest and
 * stored file contents. The property-list helpers turn optional fields into a dictionary, which
 * write_plist puts in the folder. Rows reach the manifest through add_row, which opens and closes
 * its own connection per call; add_file and add_folder work out the ID and go through it. Once
 * keep_rows_in_log has set rows_in_log_, add_row leaves new rows in the log, so that call has to
 * come before the rows meant to stay there.
 */
#include "support/backup_builder.h"

#include <openssl/sha.h>

#include "sources/sqlite.h"
#include "support/ios_schema_builder.h"
#include "support/temp_dir.h"

namespace talvex::testing {

// A field without a value leaves no key, while false is a value: encrypted = false still writes
// IsEncrypted.
PlistValue manifest_plist(const ManifestPlistFields& fields) {
  PlistValue root = PlistValue::dict();
  if (fields.encrypted) root.set("IsEncrypted", PlistValue::boolean(*fields.encrypted));
  if (fields.date) root.set("Date", PlistValue::date(*fields.date));
  PlistValue lockdown = PlistValue::dict();
  if (fields.device_name) lockdown.set("DeviceName", PlistValue::string(*fields.device_name));
  if (fields.product_type) lockdown.set("ProductType", PlistValue::string(*fields.product_type));
  // With neither a device name nor a product type the key is absent, not an empty dictionary.
  if (!lockdown.entries.empty()) root.set("Lockdown", lockdown);
  return root;
}

PlistValue info_plist(const InfoPlistFields& fields) {
  PlistValue root = PlistValue::dict();
  if (fields.device_name) root.set("Device Name", PlistValue::string(*fields.device_name));
  if (fields.product_name) root.set("Product Name", PlistValue::string(*fields.product_name));
  if (fields.last_backup_date) {
    root.set("Last Backup Date", PlistValue::date(*fields.last_backup_date));
  }
  return root;
}

// Each of the 20 digest bytes gives two digits, high half first: 0xA7 becomes "a7", and the ID is
// 40 characters long.
std::string BackupBuilder::file_id(const std::string& domain, const std::string& relative_path) {
  std::string input = domain + "-" + relative_path;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : digest) {
    out += hex[byte >> 4];
    out += hex[byte & 15];
  }
  return out;
}

BackupBuilder::BackupBuilder(std::filesystem::path folder, StoredLayout layout)
    : folder_(std::move(folder)), layout_(layout) {
  std::filesystem::create_directories(folder_);
}

BackupBuilder& BackupBuilder::write_manifest_plist(const ManifestPlistFields& fields,
                                                   PlistFormat format) {
  return write_plist("Manifest.plist", manifest_plist(fields), format);
}

BackupBuilder& BackupBuilder::write_info_plist(const InfoPlistFields& fields, PlistFormat format) {
  return write_plist("Info.plist", info_plist(fields), format);
}

BackupBuilder& BackupBuilder::write_plist(const std::string& name, const PlistValue& value,
                                          PlistFormat format) {
  // The qualifier selects the free function; the bare name would find this member instead.
  testing::write_plist(folder_ / name, value, format);
  return *this;
}

BackupBuilder& BackupBuilder::create_manifest_db(bool wal) {
  // Has to be asked before the open, which can create the file. CREATE TABLE would fail on a
  // manifest that has its tables, so a repeated call skips the schema.
  bool existed = std::filesystem::exists(manifest_db());
  Database db = Database::open_readwrite(manifest_db());
  // SQLite records WAL mode in the database file, so the later connections of add_row use the log
  // without asking again.
  if (wal) db.exec("PRAGMA journal_mode=WAL");
  if (!existed) {
    db.exec(
        "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, "
        "flags INTEGER, file BLOB);"
        "CREATE INDEX FilesDomainIdx ON Files(domain);"
        "CREATE INDEX FilesRelativePathIdx ON Files(relativePath);"
        "CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB);");
  }
  return *this;
}

BackupBuilder& BackupBuilder::keep_rows_in_log() {
  // Runs while the connection still closes in the ordinary way, which moves the new tables into
  // the main file; only rows added afterwards stay in the log.
  create_manifest_db(true);
  rows_in_log_ = true;
  return *this;
}

BackupBuilder& BackupBuilder::add_row(const std::string& id, const std::string& domain,
                                      const std::string& relative_path, int flags,
                                      const std::optional<std::string>& file) {
  // Another connection would fold the log back when it closes.
  if (!rows_in_log_) create_manifest_db();
  {
    // The inner block closes this connection before the "-shm" file is removed below, as an open
    // WAL connection keeps that index in use.
    Database db = Database::open_readwrite(manifest_db());
    if (rows_in_log_) keep_log_on_close(db);
    insert_row(db, id, domain, relative_path, flags, file);
  }
  // The next connection rebuilds the index from the log.
  if (rows_in_log_) std::filesystem::remove(manifest_db().string() + "-shm");
  return *this;
}

void BackupBuilder::insert_row(const Database& db, const std::string& id, const std::string& domain,
                               const std::string& relative_path, int flags,
                               const std::optional<std::string>& file) {
  // fileID is the primary key, so adding an ID a second time replaces the earlier row.
  Statement st = db.prepare(
      "INSERT OR REPLACE INTO Files (fileID, domain, relativePath, flags, file) "
      "VALUES (?, ?, ?, ?, ?)");
  st.bind(1, std::string_view(id));
  st.bind(2, std::string_view(domain));
  st.bind(3, std::string_view(relative_path));
  st.bind(4, static_cast<std::int64_t>(flags));
  if (file) {
    st.bind_blob(5, *file);
  } else {
    st.bind_null(5);
  }
  st.step();
}

// The contents go where the layout in force at this call puts them, so set_layout has to come
// before the files it is meant for.
std::string BackupBuilder::add_file(const std::string& domain, const std::string& relative_path,
                                    const std::string& contents,
                                    const std::optional<std::string>& file) {
  std::string id = file_id(domain, relative_path);
  add_row(id, domain, relative_path, 1, file);
  write_text(stored_path(id), contents);
  return id;
}

BackupBuilder& BackupBuilder::add_folder(const std::string& domain,
                                         const std::string& relative_path) {
  return add_row(file_id(domain, relative_path), domain, relative_path, 2);
}

std::filesystem::path BackupBuilder::stored_path(const std::string& id) const {
  if (layout_ == StoredLayout::flat) return folder_ / id;
  // The ID is repeated in full below its two-character folder: "ab12" is stored as "ab/ab12", or
  // as plain "ab12" in the flat layout.
  return folder_ / id.substr(0, 2) / id;
}

}  // namespace talvex::testing
