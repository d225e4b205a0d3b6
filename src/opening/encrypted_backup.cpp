#include "opening/encrypted_backup.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>

#include "opening/backup_crypto.h"
#include "opening/backup_plist.h"
#include "opening/keybag.h"
#include "platform/contained.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "sources/sqlite.h"

namespace talvex {
namespace {

constexpr std::uint64_t MODE_TYPE_MASK = 0xF000;
constexpr std::uint64_t MODE_REGULAR_FILE = 0x8000;

// One row of Manifest.db's Files table.
struct FileRow {
  std::string file_id;
  std::string domain;
  std::string relative_path;
  std::int64_t flags = 0;
  std::string archive;
};

// Makes every character of `pattern` literal for LIKE ... ESCAPE '\' except "%".
std::string like_pattern(std::string_view pattern) {
  std::string escaped;
  for (char c : pattern) {
    if (c == '\\' || c == '_') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

bool is_plain_file(const FileRow& row, const ArchivedFile& file) {
  if (row.flags == 1) return true;
  // Some tools that write backups leave flags at 0; the recorded mode still tells a file.
  return row.flags == 0 && file.mode && (*file.mode & MODE_TYPE_MASK) == MODE_REGULAR_FILE;
}

bool is_hex(std::string_view text) {
  if (text.size() < 2) return false;
  for (char c : text) {
    bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return true;
}

// The last component of a backup path when it is a name that stays inside the folder it is
// written into; absent otherwise.
std::optional<fs::path> own_file_name(std::string_view relative_path) {
  std::optional<fs::path> name =
      contained_relative_path(relative_path.substr(relative_path.find_last_of('/') + 1));
  // Where a backslash separates, one name could still be two.
  if (!name || std::distance(name->begin(), name->end()) != 1) return std::nullopt;
  return name;
}

// Runs `write` on a temporary name beside `target` and gives the result the final name only
// when it succeeded, so that no reader ever sees half a file under that name. The file is made
// private before anything decrypted reaches it: streams would create it with the umask's bits.
void write_atomically(const fs::path& target, const std::function<void(const fs::path&)>& write) {
  fs::path temp = target;
  temp += ".talvex-partial";
  std::error_code stale;
  fs::remove(temp, stale);
  create_new_file(temp, FileAccess::owner_only);
  try {
    write(temp);
    fs::rename(temp, target);
  } catch (...) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw;
  }
}

void write_empty_file(const fs::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.close();
  if (!out) throw std::runtime_error("Could not create " + path_text(path));
}

// Decrypted manifests are as long as the cipher needs; SQLite wants whole pages, so the file is
// cut to its last whole page, which removes any padding without having to trust it.
void cut_to_whole_pages(const fs::path& db) {
  std::string header(100, '\0');
  std::ifstream in(db, std::ios::binary);
  in.read(header.data(), static_cast<std::streamsize>(header.size()));
  if (in.gcount() != static_cast<std::streamsize>(header.size()) ||
      !header.starts_with(SQLITE_FILE_SIGNATURE))
    throw std::runtime_error(
        "Manifest.db is not an SQLite database once decrypted: the backup is damaged");
  in.close();
  std::uintmax_t page = static_cast<unsigned char>(header[16]) << 8 |
                        static_cast<unsigned char>(header[17]);
  if (page == 1) page = 65536;
  if (page < 512 || page > 65536 || (page & (page - 1)) != 0)
    throw std::runtime_error("Manifest.db has an impossible page size: the backup is damaged");
  std::uintmax_t size = fs::file_size(db);
  if (size % page != 0) fs::resize_file(db, size - size % page);
}

// A fresh folder inside `work` that only this user may enter.
fs::path make_private_folder(const fs::path& work) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (RAND_bytes(random, sizeof random) != 1)
      throw std::runtime_error("OpenSSL could not produce random bytes");
    std::string name = "encrypted-manifest-";
    for (unsigned char b : random) name += "0123456789abcdef"[b & 15];
    fs::path folder = work / name;
    if (fs::create_directory(folder)) {
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
      return folder;
    }
  }
  throw std::runtime_error("Could not create a private folder in " + path_text(work));
}

class EncryptedBackup final : public EncryptedBackupReader {
 public:
  EncryptedBackup(fs::path backup, std::string password, fs::path work)
      : backup_(resolved_root(backup)), work_(std::move(work)), password_(std::move(password)) {
    std::optional<std::string> plist = read_file(backup_ / "Manifest.plist");
    if (!plist) throw std::runtime_error("No Manifest.plist found in " + path_text(backup_) + ".");
    info_ = parse_encrypted_manifest_info(*plist);
    if (!info_.is_encrypted)
      throw std::runtime_error("Manifest.plist does not mark this backup as encrypted");
    keybag_ = parse_keybag(info_.keybag);
  }

  ~EncryptedBackup() override {
    forget_password();
    manifest_.close();
    if (!manifest_folder_.empty()) remove_tree(manifest_folder_);
  }

  EncryptedBackup(const EncryptedBackup&) = delete;
  EncryptedBackup& operator=(const EncryptedBackup&) = delete;

  void test_decryption() override { unlock(); }

  int extract_files(const std::string& relative_path_pattern, const std::string& domain_pattern,
                    const fs::path& out_folder, const CancelCheck& stop) override {
    unlock();
    Statement query = manifest_.prepare(
        "SELECT fileID, domain, relativePath, flags, file FROM Files"
        " WHERE relativePath LIKE ?1 ESCAPE '\\' AND domain LIKE ?2 ESCAPE '\\'"
        " AND flags IN (0, 1) ORDER BY domain, relativePath");
    query.bind(1, like_pattern(relative_path_pattern)).bind(2, like_pattern(domain_pattern));
    create_folders(out_folder);
    int written = 0;
    while (query.step()) {
      FileRow row = read_row(query);
      std::optional<fs::path> name = own_file_name(row.relative_path);
      if (!name) continue;
      ArchivedFile file = parse_archived_file(row.archive);
      if (!is_plain_file(row, file)) continue;
      writer(row, file)(out_folder / *name, stop);
      ++written;
    }
    return written;
  }

  FileWriter find_file(const std::string& relative_path,
                       const std::string& domain_pattern) override {
    unlock();
    Statement query = manifest_.prepare(
        "SELECT fileID, domain, relativePath, flags, file FROM Files"
        " WHERE relativePath = ?1 AND domain LIKE ?2 ESCAPE '\\'"
        " AND flags IN (0, 1) ORDER BY flags DESC, domain");
    query.bind(1, relative_path).bind(2, like_pattern(domain_pattern));
    while (query.step()) {
      FileRow row = read_row(query);
      ArchivedFile file = parse_archived_file(row.archive);
      if (!is_plain_file(row, file)) continue;
      return writer(row, file);
    }
    throw NotInBackupError("The backup holds no file " + relative_path + " in domain " +
                           domain_pattern + ".");
  }

 private:
  static FileRow read_row(const Statement& query) {
    return {query.get_text(0), query.get_text(1), query.get_text(2), query.get_int(3),
            query.get_text(4)};
  }

  void forget_password() {
    OPENSSL_cleanse(password_.data(), password_.size());
    password_.clear();
  }

  // The class keys, derived once: the derivation is deliberately slow.
  const ClassKeys& class_keys() {
    if (keys_) return *keys_;
    if (wrong_password_) throw WrongPasswordError("The password does not unlock this backup.");
    SecretKey kek = derive_key_encryption_key(keybag_, password_);
    try {
      keys_ = unwrap_class_keys(keybag_, kek);
    } catch (const WrongPasswordError&) {
      wrong_password_ = true;
      forget_password();
      throw;
    }
    forget_password();
    return *keys_;
  }

  void unlock() {
    const ClassKeys& keys = class_keys();
    if (manifest_.is_open()) return;
    std::optional<fs::path> found = contained_file(backup_, "Manifest.db");
    if (!found)
      throw std::runtime_error("No Manifest.db found in " + path_text(backup_) + ".");
    if (manifest_folder_.empty()) manifest_folder_ = make_private_folder(work_);
    fs::path copy = manifest_folder_ / "Manifest.db";
    try {
      if (info_.manifest_key) {
        SecretKey key = unwrap_protected_key(keys, *info_.manifest_key, "The backup's ManifestKey");
        write_atomically(copy, [&](const fs::path& temp) {
          decrypt_cbc_file(key, *found, temp, Padding::none);
        });
      } else {
        // Encrypted backups made before iOS 10.2 kept their manifest in the clear.
        copy_file_with_times(*found, copy, FileAccess::owner_only);
      }
      cut_to_whole_pages(copy);
      Database db = Database::open_readonly(copy);
      if (!db.has_table("Files"))
        throw std::runtime_error("Manifest.db has no Files table: the backup is damaged");
      manifest_ = std::move(db);
    } catch (...) {
      std::error_code ignored;
      fs::remove(copy, ignored);
      throw;
    }
  }

  fs::path stored_file(const FileRow& row) const {
    if (!is_hex(row.file_id))
      throw std::runtime_error("Manifest.db lists " + row.relative_path +
                               " under a file ID that is not hexadecimal");
    // A stored file reached through a link is as missing as an absent one.
    if (auto nested = contained_file(backup_, row.file_id.substr(0, 2) + "/" + row.file_id))
      return *nested;
    if (auto flat = contained_file(backup_, row.file_id)) return *flat;
    throw std::runtime_error("The backup lists " + row.domain + "/" + row.relative_path +
                             " but its stored file " + row.file_id + " is missing");
  }

  // Everything the decryption needs is looked up and unwrapped here and copied into the writer,
  // so that it runs without the reader.
  FileWriter writer(const FileRow& row, const ArchivedFile& file) const {
    const std::string name = row.domain + "/" + row.relative_path;
    if (!file.encryption_key) {
      // Empty files are recorded without key or stored data.
      if (file.size.value_or(0) != 0)
        throw std::runtime_error("The backup lists " + name + " without its encryption key");
      return [](const fs::path& target, const CancelCheck&) {
        write_atomically(target, write_empty_file);
      };
    }
    fs::path stored = stored_file(row);
    SecretKey key = unwrap_protected_key(*keys_, *file.encryption_key, "The key of " + name);
    // The recorded size is deliberately ignored: it is stale for databases that changed while
    // the backup ran, and the padding is what marks the end.
    return [stored = std::move(stored), key = std::move(key)](const fs::path& target,
                                                              const CancelCheck& stop) {
      write_atomically(target, [&](const fs::path& temp) {
        decrypt_cbc_file(key, stored, temp, Padding::pkcs7, stop);
      });
    };
  }

  fs::path backup_;
  fs::path work_;
  std::string password_;  // wiped once the keys are derived
  EncryptedManifestInfo info_;
  Keybag keybag_;
  std::optional<ClassKeys> keys_;
  bool wrong_password_ = false;
  fs::path manifest_folder_;
  Database manifest_;
};

}  // namespace

void EncryptedBackupReader::extract_file(const std::string& relative_path,
                                         const std::string& domain_pattern,
                                         const fs::path& out_file) {
  FileWriter write = find_file(relative_path, domain_pattern);
  if (out_file.has_parent_path()) create_folders(out_file.parent_path());
  write(out_file, {});
}

std::unique_ptr<EncryptedBackupReader> open_encrypted_backup(const fs::path& backup_folder,
                                                             const std::string& password,
                                                             const fs::path& work_folder) {
  return std::make_unique<EncryptedBackup>(backup_folder, password, work_folder);
}

}  // namespace talvex
