/*
 * Produces property lists in two ways. A PlistValue tree is turned by build into libplist nodes,
 * which to_plist_bytes serialises. The byte-level functions skip libplist: they encode objects one
 * by one, and binary_plist adds the header, offset table and trailer. There an object's position
 * in the vector is its reference number, so the push order decides what points to what.
 */
#include "support/plist_builder.h"

#include <plist/plist.h>

#include <cmath>
#include <memory>
#include <stdexcept>

#include "support/temp_dir.h"

namespace talvex::testing {
namespace {

// Seconds from 1970-01-01 to 2001-01-01 UTC: 11323 days of 86400 seconds.
constexpr double APPLE_EPOCH_OFFSET = 978307200.0;

// plist_free also frees a node's children, so a child has to be released from its own Node once a
// parent holds it, or it would be freed twice.
struct NodeFree {
  void operator()(void* node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeFree>;

// Recurses once per nesting level. If a child throws, the Node of the unfinished parent frees what
// was attached so far.
Node build(const PlistValue& v) {
  switch (v.kind) {
    case PlistValue::Kind::dict: {
      Node node(plist_new_dict());
      for (const auto& [key, child] : v.entries) {
        plist_dict_set_item(node.get(), key.c_str(), build(child).release());
      }
      return node;
    }
    case PlistValue::Kind::array: {
      Node node(plist_new_array());
      for (const PlistValue& child : v.items) {
        plist_array_append_item(node.get(), build(child).release());
      }
      return node;
    }
    case PlistValue::Kind::string:
      return Node(plist_new_string(v.text.c_str()));
    case PlistValue::Kind::boolean:
      return Node(plist_new_bool(v.flag ? 1 : 0));
    case PlistValue::Kind::integer:
      return Node(plist_new_uint(static_cast<uint64_t>(v.number)));
    case PlistValue::Kind::real:
      return Node(plist_new_real(v.real_value));
    case PlistValue::Kind::date: {
      double since_2001 = v.real_value - APPLE_EPOCH_OFFSET;
      // Rounding down keeps the microseconds from going negative before 2001: -0.25 becomes -1
      // second and 750000 microseconds. The whole seconds must fit in 32 bits, about 68 years
      // either side of 2001.
      double whole = std::floor(since_2001);
      auto usec = static_cast<int32_t>(std::lround((since_2001 - whole) * 1e6));
      return Node(plist_new_date(static_cast<int32_t>(whole), usec));
    }
    case PlistValue::Kind::data:
      // The explicit length keeps zero bytes, whereas the string case above stops at the first
      // one.
      return Node(plist_new_data(v.text.data(), v.text.size()));
    case PlistValue::Kind::uid:
      return Node(plist_new_uid(v.uid_value));
  }
  throw std::logic_error("unknown plist kind");
}

// `value` in `size` bytes, big-endian.
std::string big_endian(std::uint64_t value, std::size_t size) {
  std::string out(size, '\0');
  // Fills from the last byte backwards: 0x0102 in 4 bytes gives 00 01 02 after a leading 00. High
  // bytes that do not fit in `size` are lost.
  for (std::size_t k = size; k-- > 0; value >>= 8) out[k] = static_cast<char>(value & 0xFF);
  return out;
}

// A marker of kind `kind` with its count: in the low half when it fits, else after it as an
// 8-byte integer object.
std::string marker(unsigned kind, std::uint64_t count) {
  // A low half of 0x0F means that the count follows, so 14 is the largest count stored inline. An
  // array of 3 starts with A3; one of 15 starts with AF 13 and eight bytes ending in 0F.
  if (count < 0x0F) return std::string(1, static_cast<char>(kind << 4 | count));
  return std::string(1, static_cast<char>(kind << 4 | 0x0F)) + '\x13' + big_endian(count, 8);
}

}  // namespace

std::string binary_plist(const std::vector<std::string>& objects, std::uint64_t top,
                         std::size_t ref_size) {
  std::string out = "bplist00";
  std::string table;
  for (const std::string& object : objects) {
    // Offsets count from the start of the file and are noted before the object is appended, so the
    // first is 8, just after the header.
    table += big_endian(out.size(), 8);
    out += object;
  }
  const std::size_t table_at = out.size();
  out += table;
  // The trailer is 32 bytes and must come last, since readers locate it from the end: six zero
  // bytes, the offset size, the reference size, then three 8-byte numbers.
  out += std::string(6, '\0') + '\x08' + static_cast<char>(ref_size);
  out += big_endian(objects.size(), 8) + big_endian(top, 8) + big_endian(table_at, 8);
  return out;
}

std::string binary_container(unsigned kind, const std::vector<std::uint64_t>& refs,
                             std::size_t ref_size) {
  // A dictionary counts pairs, so four references give the marker D2. Its `refs` must therefore be
  // even in number.
  std::string out = marker(kind, kind == 0xD ? refs.size() / 2 : refs.size());
  for (std::uint64_t ref : refs) out += big_endian(ref, ref_size);
  return out;
}

std::string binary_ascii(const std::string& text) { return marker(0x5, text.size()) + text; }

std::string nested_arrays(std::size_t depth, PlistFormat format) {
  if (format == PlistFormat::xml) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    // An opening and a closing tag take 7 + 8 = 15 bytes per level. Both loops are flat, so a
    // great depth costs no stack.
    out.reserve(out.size() + depth * 15 + 10);
    for (std::size_t k = 0; k < depth; ++k) out += "<array>";
    for (std::size_t k = 0; k < depth; ++k) out += "</array>";
    return out + "</plist>\n";
  }
  std::vector<std::string> objects;
  // Comparing k + 1 avoids the wrap of depth - 1 at zero. Depth 3 gives object 0 pointing to 1, 1
  // to 2, and 2 empty; depth 0 still yields one empty array here, but none in XML.
  for (std::size_t k = 0; k + 1 < depth; ++k) objects.push_back(binary_container(0xA, {k + 1}));
  objects.push_back(binary_container(0xA, {}));
  return binary_plist(objects);
}

// With 3 levels of width 2 this stores 4 objects, yet 2 * 2 * 2 = 8 paths lead to the empty array.
std::string shared_arrays(std::size_t levels, std::size_t width) {
  std::vector<std::string> objects;
  for (std::size_t k = 0; k < levels; ++k)
    objects.push_back(binary_container(0xA, std::vector<std::uint64_t>(width, k + 1)));
  objects.push_back(binary_container(0xA, {}));
  return binary_plist(objects);
}

// The factories set the kind and the one field that build reads for it. Strings and data share
// `text`, reals and dates share `real_value`, so the kind alone tells them apart.
PlistValue PlistValue::dict(Entries entries) {
  PlistValue v;
  v.kind = Kind::dict;
  v.entries = std::move(entries);
  return v;
}

PlistValue PlistValue::array(std::vector<PlistValue> items) {
  PlistValue v;
  v.kind = Kind::array;
  v.items = std::move(items);
  return v;
}

PlistValue PlistValue::string(std::string value) {
  PlistValue v;
  v.kind = Kind::string;
  v.text = std::move(value);
  return v;
}

PlistValue PlistValue::boolean(bool value) {
  PlistValue v;
  v.kind = Kind::boolean;
  v.flag = value;
  return v;
}

PlistValue PlistValue::integer(std::int64_t value) {
  PlistValue v;
  v.kind = Kind::integer;
  v.number = value;
  return v;
}

PlistValue PlistValue::real(double value) {
  PlistValue v;
  v.kind = Kind::real;
  v.real_value = value;
  return v;
}

PlistValue PlistValue::date(double unix_seconds) {
  PlistValue v;
  v.kind = Kind::date;
  v.real_value = unix_seconds;
  return v;
}

PlistValue PlistValue::data(std::string bytes) {
  PlistValue v;
  v.kind = Kind::data;
  v.text = std::move(bytes);
  return v;
}

PlistValue PlistValue::uid(std::uint64_t value) {
  PlistValue v;
  v.kind = Kind::uid;
  v.uid_value = value;
  return v;
}

// A replaced entry keeps its place in the writing order. The kind is not checked: on a value other
// than a dictionary the entry is stored, but build ignores it.
PlistValue& PlistValue::set(const std::string& key, PlistValue value) {
  for (auto& entry : entries) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return *this;
    }
  }
  entries.emplace_back(key, std::move(value));
  return *this;
}

// Removes duplicates of the key as well, which dict() accepts and set() would replace just at the
// first match.
PlistValue& PlistValue::erase(const std::string& key) {
  std::erase_if(entries, [&key](const auto& entry) { return entry.first == key; });
  return *this;
}

std::string to_plist_bytes(const PlistValue& value, PlistFormat format) {
  Node root = build(value);
  char* bytes = nullptr;
  uint32_t length = 0;
  if (format == PlistFormat::binary) {
    plist_to_bin(root.get(), &bytes, &length);
  } else {
    plist_to_xml(root.get(), &bytes, &length);
  }
  // A null buffer is the sign of failure, which is why `bytes` starts out null. Nothing needs
  // freeing by hand at this point, as `root` cleans up after itself.
  if (!bytes) throw std::runtime_error("libplist could not serialise the value");
  std::string out(bytes, length);
  // The bytes are copied out first, then the buffer goes back through the release function that
  // matches its format.
  if (format == PlistFormat::binary) {
    plist_to_bin_free(bytes);
  } else {
    plist_to_xml_free(bytes);
  }
  return out;
}

void write_plist(const std::filesystem::path& path, const PlistValue& value, PlistFormat format) {
  write_text(path, to_plist_bytes(value, format));
}

}  // namespace talvex::testing
