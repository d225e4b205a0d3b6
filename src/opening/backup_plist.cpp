#include "opening/backup_plist.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "sources/plist.h"

namespace talvex {
namespace {

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using Tree = std::unique_ptr<void, PlistFree>;

// plist_from_bin and plist_from_xml keep their three-argument form across libplist versions,
// unlike plist_from_memory. The bytes are vetted first: a list nested too deeply would overflow
// the library's stack (PlistRefused, a UserError, says so).
Tree parse_plist(std::string_view bytes, const std::string& what) {
  const PlistCheck form = vet_plist(bytes, what);
  plist_t root = nullptr;
  auto size = static_cast<std::uint32_t>(bytes.size());
  if (form == PlistCheck::binary) {
    plist_from_bin(bytes.data(), size, &root);
  } else if (form == PlistCheck::xml) {
    plist_from_xml(bytes.data(), size, &root);
  }
  if (!root) throw std::runtime_error(what + " is not a readable property list");
  return Tree(root);
}

bool is_type(plist_t node, plist_type type) {
  return node != nullptr && plist_get_node_type(node) == type;
}

std::string data_bytes(plist_t node) {
  std::uint64_t length = 0;
  const char* data = plist_get_data_ptr(node, &length);
  return data && length ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// The objects of a keyed archive, through which its UID references are resolved.
class Archive {
 public:
  explicit Archive(plist_t root) {
    objects_ = plist_dict_get_item(root, "$objects");
    if (!is_type(root, PLIST_DICT) || !is_type(objects_, PLIST_ARRAY))
      throw std::runtime_error("A file record in Manifest.db is not a keyed archive");
  }

  // The object that `node` stands for: itself, or the object a UID refers to. Null for the
  // archive's "$null" and for absent nodes.
  plist_t resolve(plist_t node) const {
    // Archivers never chain references; the bound only guards against a damaged archive.
    for (int hop = 0; hop < 8 && is_type(node, PLIST_UID); ++hop) {
      std::uint64_t index = 0;
      plist_get_uid_val(node, &index);
      if (index >= plist_array_get_size(objects_))
        throw std::runtime_error("A file record in Manifest.db refers to object " +
                                 std::to_string(index) + ", which it does not hold");
      node = plist_array_get_item(objects_, static_cast<std::uint32_t>(index));
    }
    if (is_type(node, PLIST_UID))
      throw std::runtime_error("A file record in Manifest.db has a reference loop");
    if (is_type(node, PLIST_STRING)) {
      const char* text = plist_get_string_ptr(node, nullptr);
      if (text && std::strcmp(text, "$null") == 0) return nullptr;
    }
    return node;
  }

  plist_t member(plist_t dict, const char* key) const {
    return is_type(dict, PLIST_DICT) ? resolve(plist_dict_get_item(dict, key)) : nullptr;
  }

  std::optional<std::uint64_t> number(plist_t dict, const char* key) const {
    plist_t node = member(dict, key);
    if (!is_type(node, PLIST_UINT)) return std::nullopt;
    std::uint64_t value = 0;
    plist_get_uint_val(node, &value);
    return value;
  }

 private:
  plist_t objects_ = nullptr;
};

// EncryptionKey is an NSData object whose NS.data is inline or one more reference away; some
// archivers store the bytes directly.
std::optional<std::string> encryption_key(const Archive& archive, plist_t file) {
  plist_t key = archive.member(file, "EncryptionKey");
  if (!key) return std::nullopt;
  if (is_type(key, PLIST_DICT)) key = archive.member(key, "NS.data");
  if (!is_type(key, PLIST_DATA))
    throw std::runtime_error("A file record in Manifest.db has an EncryptionKey without data");
  return data_bytes(key);
}

}  // namespace

EncryptedManifestInfo parse_encrypted_manifest_info(std::string_view contents) {
  Tree root = parse_plist(contents, "Manifest.plist");
  plist_t dict = root.get();
  if (!is_type(dict, PLIST_DICT))
    throw std::runtime_error("Manifest.plist does not hold a dictionary");
  EncryptedManifestInfo info;
  plist_t encrypted = plist_dict_get_item(dict, "IsEncrypted");
  if (is_type(encrypted, PLIST_BOOLEAN)) {
    std::uint8_t value = 0;
    plist_get_bool_val(encrypted, &value);
    info.is_encrypted = value != 0;
  }
  plist_t keybag = plist_dict_get_item(dict, "BackupKeyBag");
  if (!is_type(keybag, PLIST_DATA))
    throw std::runtime_error("Manifest.plist has no BackupKeyBag");
  info.keybag = data_bytes(keybag);
  plist_t manifest_key = plist_dict_get_item(dict, "ManifestKey");
  if (manifest_key) {
    if (!is_type(manifest_key, PLIST_DATA))
      throw std::runtime_error("Manifest.plist has a ManifestKey that is not data");
    info.manifest_key = data_bytes(manifest_key);
  }
  return info;
}

ArchivedFile parse_archived_file(std::string_view blob) {
  Tree root = parse_plist(blob, "A file record in Manifest.db");
  Archive archive(root.get());
  plist_t top = plist_dict_get_item(root.get(), "$top");
  plist_t file = archive.member(top, "root");
  if (!is_type(file, PLIST_DICT))
    throw std::runtime_error("A file record in Manifest.db has no file object");
  ArchivedFile result;
  result.size = archive.number(file, "Size");
  result.mode = archive.number(file, "Mode");
  result.encryption_key = encryption_key(archive, file);
  return result;
}

}  // namespace talvex
