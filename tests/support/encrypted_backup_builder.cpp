/*
 * Builds a password-protected phone backup for tests, with OpenSSL for the encryption and libplist
 * for the property lists. write_encrypted_backup sets the order: build_keybag derives a key from
 * the password and fills Keys, store_file wraps a fresh key for each encrypted file with one of
 * those class keys, and write_plain_manifest stores the resulting rows. Manifest.plist comes last
 * because it carries the keybag and the manifest's own wrapped key. Two more functions read or
 * replace one data entry of that property list in a finished backup.
 */
#include "support/encrypted_backup_builder.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <plist/plist.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <stdexcept>

#include "sources/sqlite.h"
#include "support/temp_dir.h"

namespace talvex::testing {
namespace {

// Frees a node with everything below it. A node put into a dictionary or array belongs to that
// container, so only roots are held in a Plist and the children stay raw pointers.
struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

struct ContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("RAND_bytes failed");
  return out;
}

// The result is 32 bytes long, the key size of the AES-256 ciphers used below.
std::string pbkdf2(const std::string& password, const std::string& salt, std::uint32_t rounds,
                   const EVP_MD* digest) {
  std::string key(32, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytes(salt),
                        static_cast<int>(salt.size()), static_cast<int>(rounds), digest, 32,
                        reinterpret_cast<unsigned char*>(key.data())) != 1)
    throw std::runtime_error("PBKDF2 failed");
  return key;
}

// Runs one whole encryption with `cipher`; `pad` chooses PKCS#7 padding for block ciphers.
std::string encrypt(const EVP_CIPHER* cipher, const std::string& key, const std::string& plain,
                    bool pad) {
  std::unique_ptr<EVP_CIPHER_CTX, ContextFree> ctx(EVP_CIPHER_CTX_new());
  // OpenSSL refuses its key-wrap ciphers through this interface unless the flag is set before
  // initialization.
  EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  const unsigned char iv[16] = {};
  bool wrap = cipher == EVP_aes_256_wrap();
  // With a null IV, key wrap uses the initial value its standard defines; CBC gets the block
  // above.
  if (EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, bytes(key), wrap ? nullptr : iv) != 1)
    throw std::runtime_error("EVP_EncryptInit_ex failed");
  // With padding off, the plaintext must fill whole 16-byte blocks, or EVP_EncryptFinal_ex fails
  // and this function throws.
  if (!wrap) EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0);
  // Leaves room for growth: wrapping adds 8 bytes (32 become 40) and CBC padding adds 1 to 16. The
  // resize below cuts the string to what was written.
  std::string out(plain.size() + 32, '\0');
  int n = 0;
  int m = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_EncryptUpdate(ctx.get(), o, &n, bytes(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + n, &m) != 1)
    throw std::runtime_error("encryption failed");
  out.resize(static_cast<std::size_t>(n + m));
  return out;
}

std::string wrap_key(const std::string& kek, const std::string& key) {
  return encrypt(EVP_aes_256_wrap(), kek, key, false);
}

std::string cbc(const std::string& key, const std::string& plain, bool pad) {
  return encrypt(EVP_aes_256_cbc(), key, plain, pad);
}

// Numbers in the keybag are big-endian, while the class number in front of a wrapped key is
// little-endian: 3 is 00 00 00 03 from here and 03 00 00 00 from u32_le.
std::string u32_be(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string u32_le(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

// Four bytes are read from `tag` whatever its length, so it must have four characters. The length
// counts the value alone: tag "ITER" with the number 1000 gives "ITER", 00 00 00 04, 00 00 03 E8.
std::string tlv(const char* tag, const std::string& value) {
  return std::string(tag, 4) + u32_be(static_cast<std::uint32_t>(value.size())) + value;
}

std::string tlv(const char* tag, std::uint32_t value) { return tlv(tag, u32_be(value)); }

// The secrets of one built backup.
struct Keys {
  // Wraps the class keys below; derived from the password in build_keybag.
  std::string kek;
  std::map<std::uint32_t, std::string> classes;  // only the usable (WRAP 2) ones
};

std::string build_keybag(const EncryptedBackupOptions& options, Keys& keys) {
  std::string salt = random_bytes(20);
  std::string dp_salt = random_bytes(20);
  // UUID and WRAP occur both here and in each class entry, so a reader tells them apart by
  // position: these header entries must come before the first class.
  std::string bag = tlv("VERS", 3) + tlv("TYPE", 1) + tlv("UUID", random_bytes(16)) +
                    tlv("HMCK", std::string(40, '\0')) + tlv("WRAP", 0) + tlv("SALT", salt) +
                    tlv("ITER", options.iterations);
  std::string first = options.password;
  // With dp_iterations set, the password goes through PBKDF2 with SHA-256 first, and those 32
  // bytes serve as the password of the SHA-1 derivation below. With zero, the password goes there
  // directly and the three extra entries are left out.
  if (options.dp_iterations != 0) {
    bag += tlv("DPWT", 1) + tlv("DPIC", options.dp_iterations) + tlv("DPSL", dp_salt);
    first = pbkdf2(options.password, dp_salt, options.dp_iterations, EVP_sha256());
  }
  keys.kek = pbkdf2(first, salt, options.iterations, EVP_sha1());
  // The unsigned counter stops at 0, before it could wrap around.
  for (std::uint32_t clas = 11; clas >= 1; --clas) {
    // Classes 5, 9, 10 and 11 get no usable key; 1 to 4 and 6 to 8 do. The random filler has 40
    // bytes, the size of a wrapped 32-byte key, so the entries look alike in length.
    bool device_bound = clas == 5 || clas >= 9;
    std::string wrapped;
    if (device_bound) {
      // Needs the device's key as well; no password can unwrap it.
      wrapped = random_bytes(40);
    } else {
      keys.classes[clas] = random_bytes(32);
      wrapped = wrap_key(keys.kek, keys.classes[clas]);
    }
    bag += tlv("UUID", random_bytes(16)) + tlv("CLAS", clas) + tlv("WRAP", device_bound ? 3 : 2) +
           tlv("KTYP", 0) + tlv("WPKY", wrapped);
  }
  return bag;
}

std::string to_binary(plist_t root) {
  char* out = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root, &out, &length);
  // The pointer stays null when the conversion fails. The buffer belongs to libplist, so it is
  // copied and then released with the library's own function.
  if (!out) throw std::runtime_error("plist_to_bin failed");
  std::string result(out, length);
  plist_to_bin_free(out);
  return result;
}

plist_t new_data(const std::string& data) { return plist_new_data(data.data(), data.size()); }

// The chain runs from the class itself up to its root class. The returned node has no owner until
// the caller appends it to an array.
plist_t class_object(const char* name, std::initializer_list<const char*> chain) {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "$classname", plist_new_string(name));
  plist_t classes = plist_new_array();
  for (const char* c : chain) plist_array_append_item(classes, plist_new_string(c));
  plist_dict_set_item(dict, "$classes", classes);
  return dict;
}

// An MBFile keyed archive as a device writes it, with `key` (class + wrapped key) when given.
std::string build_archive(const BackupFileSpec& file_def, const std::optional<std::string>& key) {
  // Archive objects refer to each other by their index in this array, so each append must match
  // the number handed out for it: 0 is "$null", 1 the file, 2 its path.
  plist_t objects = plist_new_array();
  plist_array_append_item(objects, plist_new_string("$null"));
  plist_t file = plist_new_dict();
  // The array takes this very node, not a copy, so the entries set on it afterwards still end up
  // in the archive.
  plist_array_append_item(objects, file);  // 1
  plist_array_append_item(objects, plist_new_string(file_def.relative_path.c_str()));  // 2
  bool folder = file_def.flags == 2;
  // A recorded size takes precedence over the real length, so the two can be made to disagree.
  plist_dict_set_item(file, "Size", plist_new_uint(file_def.recorded_size.value_or(
                                        folder ? 0 : file_def.contents.size())));
  // The defaults are octal POSIX modes: a directory with 755, a regular file with 644.
  plist_dict_set_item(file, "Mode", plist_new_uint(file_def.mode.value_or(folder ? 040755 : 0100644)));
  plist_dict_set_item(file, "UserID", plist_new_uint(501));
  plist_dict_set_item(file, "GroupID", plist_new_uint(501));
  plist_dict_set_item(file, "InodeNumber", plist_new_uint(123456));
  plist_dict_set_item(file, "Birth", plist_new_uint(1700000000));
  plist_dict_set_item(file, "LastModified", plist_new_uint(1700000100));
  plist_dict_set_item(file, "LastStatusChange", plist_new_uint(1700000100));
  plist_dict_set_item(file, "Flags", plist_new_uint(0));
  plist_dict_set_item(file, "ProtectionClass", plist_new_uint(file_def.protection_class));
  plist_dict_set_item(file, "RelativePath", plist_new_uid(2));
  // The index of the next object to be appended. Without a key the MBFile class is 3. With one,
  // the holder is 3 and its class 4; MBFile is then 5 when the key is inline, or 6 when the key
  // data takes 5.
  std::uint64_t next = 3;
  if (key) {
    plist_t holder = plist_new_dict();
    plist_dict_set_item(file, "EncryptionKey", plist_new_uid(next++));
    plist_array_append_item(objects, holder);
    plist_dict_set_item(holder, "$class", plist_new_uid(next++));
    plist_array_append_item(objects, class_object("NSMutableData",
                                                  {"NSMutableData", "NSData", "NSObject"}));
    if (file_def.key_by_reference) {
      plist_dict_set_item(holder, "NS.data", plist_new_uid(next++));
      plist_array_append_item(objects, new_data(*key));
    } else {
      plist_dict_set_item(holder, "NS.data", new_data(*key));
    }
  }
  plist_dict_set_item(file, "$class", plist_new_uid(next));
  plist_array_append_item(objects, class_object("MBFile", {"MBFile", "NSObject"}));

  // From here on the root owns the tree: `top` and `objects` are attached to it below and freed
  // with it.
  Plist root(plist_new_dict());
  plist_dict_set_item(root.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
  plist_dict_set_item(root.get(), "$version", plist_new_uint(100000));
  plist_t top = plist_new_dict();
  plist_dict_set_item(top, "root", plist_new_uid(1));
  plist_dict_set_item(root.get(), "$top", top);
  plist_dict_set_item(root.get(), "$objects", objects);
  return to_binary(root.get());
}

void write_file(const fs::path& path, const std::string& contents) { write_text(path, contents); }

struct Row {
  std::string file_id;
  // Points into the caller's list of files, which must outlive the row.
  const BackupFileSpec* file_def;
  std::string archive;
};

void write_plain_manifest(const fs::path& path, const std::vector<Row>& rows) {
  // The connection closes on return, before the caller renames or reads the file.
  Database db = Database::open_readwrite(path);
  db.exec(
      "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, "
      "flags INTEGER, file BLOB);"
      "CREATE INDEX FilesDomainIdx ON Files(domain);"
      "CREATE INDEX FilesRelativePathIdx ON Files(relativePath);"
      "CREATE INDEX FilesFlagsIdx ON Files(flags);"
      "CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB);");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db.handle(), "INSERT INTO Files VALUES (?, ?, ?, ?, ?)", -1, &insert,
                     nullptr);
  for (const Row& row : rows) {
    sqlite3_bind_text(insert, 1, row.file_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, row.file_def->domain.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, row.file_def->relative_path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 4, row.file_def->flags);
    sqlite3_bind_blob(insert, 5, row.archive.data(), static_cast<int>(row.archive.size()),
                      SQLITE_TRANSIENT);
    int rc = sqlite3_step(insert);
    sqlite3_reset(insert);
    if (rc != SQLITE_DONE) {
      // Nothing owns the raw statement, so it has to be finalized by hand before the throw.
      sqlite3_finalize(insert);
      throw std::runtime_error("cannot insert a manifest row");
    }
  }
  sqlite3_finalize(insert);
}

Row store_file(const fs::path& folder, const BackupFileSpec& file_def, const Keys& keys) {
  Row row{backup_file_id(file_def.domain, file_def.relative_path), &file_def, {}};
  std::optional<std::string> key_blob;
  // A folder, or a file not marked as encrypted, gets only a row: nothing is stored for it and a
  // built archive has no EncryptionKey.
  if (file_def.flags != 2 && file_def.encrypted) {
    std::string file_key = random_bytes(32);
    // The blob is 44 bytes: 4 for the class and 40 for the wrapped key. Only usable classes are in
    // the map, so at() throws std::out_of_range for class 5 or 9, for example.
    key_blob = u32_le(file_def.protection_class) +
               wrap_key(keys.classes.at(file_def.protection_class), file_key);
    write_file(folder / row.file_id.substr(0, 2) / row.file_id,
               cbc(file_key, file_def.contents, file_def.pkcs7_padding));
  }
  // An archive supplied by the caller goes in as it is, without the key blob made above.
  row.archive = file_def.archive ? *file_def.archive : build_archive(file_def, key_blob);
  return row;
}

std::string manifest_plist(const std::string& keybag, const std::optional<std::string>& key) {
  Plist root(plist_new_dict());
  plist_dict_set_item(root.get(), "BackupKeyBag", new_data(keybag));
  // Present only when the manifest database itself is encrypted.
  if (key) plist_dict_set_item(root.get(), "ManifestKey", new_data(*key));
  plist_dict_set_item(root.get(), "IsEncrypted", plist_new_bool(1));
  plist_dict_set_item(root.get(), "Version", plist_new_string("10.0"));
  plist_dict_set_item(root.get(), "WasPasscodeSet", plist_new_bool(0));
  plist_t lockdown = plist_new_dict();
  plist_dict_set_item(lockdown, "ProductVersion", plist_new_string("17.4"));
  plist_dict_set_item(lockdown, "DeviceName", plist_new_string("Test iPhone"));
  plist_dict_set_item(root.get(), "Lockdown", lockdown);
  return to_binary(root.get());
}

Plist read_manifest_plist(const fs::path& folder) {
  std::string contents = read_text(folder / "Manifest.plist");
  plist_t root = nullptr;
  plist_from_bin(contents.data(), static_cast<std::uint32_t>(contents.size()), &root);
  // The root stays null when libplist cannot parse the contents.
  if (!root) throw std::runtime_error("Manifest.plist is not a binary plist");
  return Plist(root);
}

}  // namespace

// Gives the same ID as BackupBuilder::file_id. The digest size comes back as 20 for SHA-1, so the
// loop stops there and not at the end of the larger buffer.
std::string backup_file_id(const std::string& domain, const std::string& relative_path) {
  std::string text = domain + "-" + relative_path;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr) != 1)
    throw std::runtime_error("SHA-1 failed");
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += "0123456789abcdef"[digest[i] >> 4];
    hex += "0123456789abcdef"[digest[i] & 15];
  }
  return hex;
}

void write_encrypted_backup(const fs::path& folder, const EncryptedBackupOptions& options,
                            const std::vector<BackupFileSpec>& files) {
  fs::create_directories(folder);
  Keys keys;
  std::string keybag = build_keybag(options, keys);
  std::vector<Row> rows;
  for (const BackupFileSpec& file_def : files) rows.push_back(store_file(folder, file_def, keys));

  // SQLite needs an ordinary file to write to, so the database starts under a passing name; it is
  // then renamed, or encrypted as a whole and removed.
  fs::path plain = folder / "Manifest.plain.db";
  write_plain_manifest(plain, rows);
  std::optional<std::string> manifest_key;
  // Without the extra derivation the manifest stays readable, and no key for it is recorded.
  if (options.dp_iterations == 0) {
    fs::rename(plain, folder / "Manifest.db");
  } else {
    std::string db_key = random_bytes(32);
    // Same form as a file's key blob, so manifest_class too must be a class with a usable key.
    manifest_key = u32_le(options.manifest_class) +
                   wrap_key(keys.classes.at(options.manifest_class), db_key);
    // A SQLite file consists of whole pages, so its length is a multiple of 16 and this works with
    // padding off; with padding on, a full block of 16 bytes is added.
    write_file(folder / "Manifest.db", cbc(db_key, read_text(plain), options.pad_manifest));
    fs::remove(plain);
  }
  write_file(folder / "Manifest.plist", manifest_plist(keybag, manifest_key));
}

std::string manifest_plist_data(const fs::path& folder, const std::string& key) {
  Plist root = read_manifest_plist(folder);
  plist_t node = plist_dict_get_item(root.get(), key.c_str());
  if (!node || plist_get_node_type(node) != PLIST_DATA)
    throw std::runtime_error("Manifest.plist has no data " + key);
  std::uint64_t length = 0;
  // The pointer leads into the tree that `root` frees on return, hence the copy. The length is
  // passed along because the data may contain zero bytes.
  const char* data = plist_get_data_ptr(node, &length);
  return std::string(data, length);
}

void set_manifest_plist_data(const fs::path& folder, const std::string& key,
                             const std::string& bytes) {
  Plist root = read_manifest_plist(folder);
  // Replaces the entry, or adds it when there is none, without looking at its former type. The
  // other entries are written back as they were read.
  plist_dict_set_item(root.get(), key.c_str(), new_data(bytes));
  write_file(folder / "Manifest.plist", to_binary(root.get()));
}

}  // namespace talvex::testing
