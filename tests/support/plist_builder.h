#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace talvex::testing {

// A property-list value described in C++, to be written out through libplist. Build one with
// the factory functions and nest freely:
//   PlistValue::dict({{"IsEncrypted", PlistValue::boolean(false)},
//                     {"Lockdown", PlistValue::dict({{"DeviceName", PlistValue::string("X")}})}})
struct PlistValue {
  enum class Kind { dict, array, string, boolean, integer, real, date, data, uid };
  using Entries = std::vector<std::pair<std::string, PlistValue>>;

  Kind kind = Kind::dict;
  std::string text;               // string; data bytes
  bool flag = false;              // boolean
  std::int64_t number = 0;        // integer (libplist 2.2 writes non-negative values correctly)
  std::uint64_t uid_value = 0;    // uid
  double real_value = 0;          // real; date as seconds since 1970-01-01 UTC
  Entries entries;                // dict, in writing order
  std::vector<PlistValue> items;  // array

  static PlistValue dict(Entries entries = {});
  static PlistValue array(std::vector<PlistValue> items = {});
  static PlistValue string(std::string value);
  static PlistValue boolean(bool value);
  static PlistValue integer(std::int64_t value);
  static PlistValue real(double value);
  // A date at a Unix time (seconds since 1970-01-01 UTC, fractions kept to the microsecond).
  static PlistValue date(double unix_seconds);
  static PlistValue data(std::string bytes);
  static PlistValue uid(std::uint64_t value);

  // Adds or replaces a dictionary entry; returns *this for chaining.
  PlistValue& set(const std::string& key, PlistValue value);
  // Removes a dictionary entry when present.
  PlistValue& erase(const std::string& key);
};

enum class PlistFormat { binary, xml };

// The value serialised by libplist ("bplist00…" or an XML document).
std::string to_plist_bytes(const PlistValue& value, PlistFormat format = PlistFormat::binary);
// Writes the serialised value to `path`, creating parent folders. Throws on failure.
void write_plist(const std::filesystem::path& path, const PlistValue& value,
                 PlistFormat format = PlistFormat::binary);

// ---- Lists written byte by byte ----
// For lists that libplist cannot write: it recurses once per level, and it writes a shared
// object once for every reference.

// A "bplist00" list of `objects`, each already encoded (see binary_container), in this order,
// with 8-byte offsets and references of `ref_size` bytes; object `top` is the root.
std::string binary_plist(const std::vector<std::string>& objects, std::uint64_t top = 0,
                         std::size_t ref_size = 4);
// An encoded container of kind `kind` (0xA array, 0xC set, 0xD dictionary, whose `refs` are the
// keys' then the values') holding `count` items (the references' number, halved for a
// dictionary) and the references, each of `ref_size` bytes.
std::string binary_container(unsigned kind, const std::vector<std::uint64_t>& refs,
                             std::size_t ref_size = 4);
// An encoded ASCII string.
std::string binary_ascii(const std::string& text);

// `depth` arrays, each holding the next, the innermost empty (the list's depth is `depth`).
std::string nested_arrays(std::size_t depth, PlistFormat format);
// A binary list of `levels` arrays, each holding `width` references to the next one, and an
// empty array at the end: a few bytes per level, and width^levels values once every reference
// is followed.
std::string shared_arrays(std::size_t levels, std::size_t width);

}  // namespace talvex::testing
