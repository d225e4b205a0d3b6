/*
 * Turns a backup's keybag and password into the keys that open its contents. parse_keybag sorts
 * the tagged bytes into a Keybag, derive_key_encryption_key stretches the password with the salts
 * and counts found there, unwrap_class_keys opens the class keys with the result, and
 * unwrap_protected_key opens a single key blob with one of those. The calls need that order, as
 * each works on what earlier ones returned, and they share no other state. A wrong password shows
 * only in unwrap_class_keys.
 */
#include "opening/keybag.h"

#include <stdexcept>

namespace talvex {
namespace {

// The password-only wrapping; records wrapped with the device key as well are useless here.
constexpr std::uint32_t WRAP_PASSWORD_ONLY = 2;
// A wrapped 256-bit key: the key and the 8-byte integrity block.
constexpr std::size_t WRAPPED_SIZE = SecretKey::SIZE + 8;

// Both views point into the bytes given to split_items, so an item must not outlive them.
struct Item {
  std::string_view tag;
  std::string_view value;
};

// Splits the keybag into items; stops at a trailing item that does not fit.
std::vector<Item> split_items(std::string_view tlv) {
  std::vector<Item> items;
  std::size_t at = 0;
  // Tag and length take four bytes each. `at` never passes the end, so the subtraction cannot
  // wrap.
  while (tlv.size() - at >= 8) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(
                                         static_cast<unsigned char>(tlv[at + i])); };
    // Big-endian: 00 00 00 28 is a length of 40, which moves `at` on by 48.
    std::uint32_t length = byte(4) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7);
    if (length > tlv.size() - at - 8) break;
    items.push_back({tlv.substr(at, 4), tlv.substr(at + 8, length)});
    at += 8 + length;
  }
  return items;
}

// Exactly four big-endian bytes: 00 00 01 02 gives 258.
std::uint32_t number(const Item& item) {
  if (item.value.size() != 4)
    throw std::runtime_error("The backup keybag's " + std::string(item.tag) + " field has " +
                             std::to_string(item.value.size()) + " bytes instead of 4");
  std::uint32_t value = 0;
  for (char c : item.value) value = value << 8 | static_cast<unsigned char>(c);
  return value;
}

// Unknown tags are ignored, and a repeated one overwrites the earlier value.
void read_header_item(const Item& item, Keybag& bag) {
  if (item.tag == "VERS") bag.version = number(item);
  else if (item.tag == "TYPE") bag.type = number(item);
  else if (item.tag == "UUID") bag.uuid = item.value;
  else if (item.tag == "SALT") bag.salt = item.value;
  else if (item.tag == "ITER") bag.iterations = number(item);
  else if (item.tag == "DPSL") bag.dp_salt = std::string(item.value);
  else if (item.tag == "DPIC") bag.dp_iterations = number(item);
  else if (item.tag == "DPWT") bag.dp_wrap = number(item);
}

void read_class_item(const Item& item, KeybagClass& record) {
  if (item.tag == "CLAS") record.protection_class = number(item);
  else if (item.tag == "WRAP") record.wrap = number(item);
  else if (item.tag == "KTYP") record.key_type = number(item);
  else if (item.tag == "WPKY") record.wrapped_key = item.value;
}

// Low byte first, unlike the keybag's own numbers: 03 00 00 00 is class 3. The caller must have
// checked that four bytes exist.
std::uint32_t little_endian_class(std::string_view blob) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(blob[i]);
  return value;
}

}  // namespace

Keybag parse_keybag(std::string_view tlv) {
  Keybag bag;
  bool seen_uuid = false;
  bool seen_salt = false;
  bool seen_iterations = false;
  for (const Item& item : split_items(tlv)) {
    // The first UUID is the keybag's; every later one opens a class record.
    if (item.tag == "UUID" && seen_uuid) {
      bag.classes.emplace_back();
      continue;
    }
    seen_uuid = seen_uuid || item.tag == "UUID";
    // Once a class record is open, every item belongs to it, so a SALT or ITER found there does
    // not count as the keybag's.
    if (!bag.classes.empty()) {
      read_class_item(item, bag.classes.back());
      continue;
    }
    seen_salt = seen_salt || item.tag == "SALT";
    seen_iterations = seen_iterations || item.tag == "ITER";
    read_header_item(item, bag);
  }
  if (!seen_salt || !seen_iterations)
    throw std::runtime_error("The backup keybag is damaged: it has no salt or no iteration count");
  return bag;
}

// With a DPSL salt the password goes through SHA-256 rounds first, and the raw 32 bytes of that
// result, not a hex text, serve as the password of the SHA-1 rounds.
SecretKey derive_key_encryption_key(const Keybag& keybag, std::string_view password) {
  if (!keybag.dp_salt) return pbkdf2_sha1(password, keybag.salt, keybag.iterations);
  if (!keybag.dp_iterations)
    throw std::runtime_error("The backup keybag is damaged: it has a DPSL salt but no DPIC count");
  SecretKey first = pbkdf2_sha256(password, *keybag.dp_salt, *keybag.dp_iterations);
  std::string_view first_bytes(reinterpret_cast<const char*>(first.data()), SecretKey::SIZE);
  return pbkdf2_sha1(first_bytes, keybag.salt, keybag.iterations);
}

ClassKeys unwrap_class_keys(const Keybag& keybag, const SecretKey& kek) {
  ClassKeys keys;
  for (const KeybagClass& record : keybag.classes) {
    if (record.wrap != WRAP_PASSWORD_ONLY) continue;
    std::string name = "class " + std::to_string(record.protection_class);
    if (record.wrapped_key.size() != WRAPPED_SIZE)
      throw std::runtime_error("The backup keybag is damaged: the wrapped key of " + name +
                               " has " + std::to_string(record.wrapped_key.size()) +
                               " bytes instead of 40");
    std::optional<SecretKey> key = aes_unwrap_key(kek, record.wrapped_key);
    // The unwrapping has an integrity check, so a key derived from a wrong password fails here
    // instead of yielding garbage.
    if (!key) throw WrongPasswordError("The password does not unlock this backup.");
    keys.insert_or_assign(record.protection_class, *key);
  }
  if (keys.empty())
    throw std::runtime_error("The backup keybag holds no class key protected by the password");
  return keys;
}

// The blob is a 4-byte class number and then the 40-byte wrapped key; `what` names it in the
// messages.
SecretKey unwrap_protected_key(const ClassKeys& keys, std::string_view blob,
                               const std::string& what) {
  if (blob.size() != 4 + WRAPPED_SIZE)
    throw std::runtime_error(what + " is damaged: it has " + std::to_string(blob.size()) +
                             " bytes instead of 44");
  std::uint32_t protection_class = little_endian_class(blob);
  auto found = keys.find(protection_class);
  if (found == keys.end())
    throw std::runtime_error(what + " needs the key of protection class " +
                             std::to_string(protection_class) +
                             ", which the backup password does not unlock");
  std::optional<SecretKey> key = aes_unwrap_key(found->second, blob.substr(4));
  // Not a wrong password: the class key already passed its own check.
  if (!key) throw std::runtime_error(what + " is damaged: it does not unwrap");
  return *key;
}

}  // namespace talvex
