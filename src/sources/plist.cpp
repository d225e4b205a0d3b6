#include "sources/plist.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/datetime.h"
#include "platform/files.h"

namespace talvex {
namespace {

// libplist 2.2 declares plist_from_memory(data, length, &out); from 2.3 on it takes a fourth
// argument (the detected format) and returns an error code. Whichever of the two calls the
// installed header accepts is the one that compiles; both leave `out` null on bad input.
template <typename Fn>
auto call_from_memory(Fn fn, const char* data, uint32_t length, plist_t* out)
    -> decltype(fn(data, length, out), void()) {
  fn(data, length, out);
}
template <typename Fn>
auto call_from_memory(Fn fn, const char* data, uint32_t length, plist_t* out)
    -> decltype(fn(data, length, out, nullptr), void()) {
  fn(data, length, out, nullptr);
}

plist_t parse_memory(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return nullptr;
  plist_t out = nullptr;
  call_from_memory(&plist_from_memory, bytes.data(), static_cast<uint32_t>(bytes.size()), &out);
  return out;
}

// Newer libplist releases mark the seconds-since-2001 getter deprecated in favour of a Unix-time
// one that 2.2 lacks; the old one still gives the same reading everywhere.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void read_date(plist_t node, int32_t* seconds, int32_t* microseconds) {
  plist_get_date_val(node, seconds, microseconds);
}
#pragma GCC diagnostic pop

bool is(plist_t node, plist_type type) {
  return node != nullptr && plist_get_node_type(node) == type;
}

// libplist 2.2 aborts the process (a failed assertion) when it hands out a dictionary key that
// holds a NUL character, which a binary list's UTF-16 string can carry. Such lists are damaged,
// so they are found in the bytes before the library builds a tree of them. (Its writer puts
// such a key out as an ASCII string with the NUL in it, so those count too.)
class BinaryListScan {
 public:
  explicit BinaryListScan(std::string_view bytes) : b_(bytes) {
    constexpr std::size_t TRAILER = 32;
    if (b_.size() < 8 + TRAILER || b_.substr(0, 8) != "bplist00") return;
    const std::size_t trailer = b_.size() - TRAILER;
    offset_size_ = byte(trailer + 6);
    ref_size_ = byte(trailer + 7);
    objects_ = number(trailer + 8, 8);
    table_ = number(trailer + 24, 8);
    // Anything else is not readable, and the library refuses it as well.
    readable_ = offset_size_ >= 1 && offset_size_ <= 8 && ref_size_ >= 1 && ref_size_ <= 8 &&
                table_ <= trailer && objects_ <= (trailer - table_) / offset_size_;
  }

  // Does any dictionary of the list use a key holding a NUL character? Also true for a list whose
  // objects overlap so that they claim more keys or characters than it has bytes, which no
  // writer makes and which would make this scan slow.
  bool has_nul_key() const {
    if (!readable_) return false;
    std::vector<signed char> seen(static_cast<std::size_t>(objects_), -1);  // -1: not yet
    std::uint64_t refs_left = b_.size() / ref_size_, chars_left = b_.size();
    for (std::uint64_t i = 0; i < objects_; ++i) {
      const std::uint64_t at = object_at(i);
      if ((byte(at) >> 4) != 0x0D) continue;
      const auto [count, refs] = count_at(at);
      if (count > refs_left) return true;
      refs_left -= count;
      for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint64_t key = number(refs + k * ref_size_, ref_size_);
        if (key >= objects_) continue;
        if (seen[key] < 0) {
          std::optional<bool> nul = string_has_nul(object_at(key), chars_left);
          if (!nul) return true;
          seen[key] = *nul ? 1 : 0;
        }
        if (seen[key] == 1) return true;
      }
    }
    return false;
  }

 private:
  std::uint64_t byte(std::uint64_t at) const {
    return at < b_.size() ? static_cast<unsigned char>(b_[at]) : 0;
  }
  // A big-endian number of `size` bytes; 0 past the end.
  std::uint64_t number(std::uint64_t at, std::uint64_t size) const {
    std::uint64_t value = 0;
    for (std::uint64_t k = 0; k < size; ++k) value = value << 8 | byte(at + k);
    return value;
  }
  std::uint64_t object_at(std::uint64_t index) const {
    return number(table_ + index * offset_size_, offset_size_);
  }
  // The item count of the object at `at` and where its contents begin.
  std::pair<std::uint64_t, std::uint64_t> count_at(std::uint64_t at) const {
    const std::uint64_t count = byte(at) & 0x0F;
    if (count != 0x0F) return {count, at + 1};
    const std::uint64_t size = std::uint64_t{1} << (byte(at + 1) & 0x03);
    return {number(at + 2, size), at + 2 + size};
  }
  // Whether the object at `at` is an ASCII or UTF-16 string holding a NUL character; absent
  // when reading it would take more than `chars_left` characters, which is then reduced by what
  // it took.
  std::optional<bool> string_has_nul(std::uint64_t at, std::uint64_t& chars_left) const {
    const std::uint64_t kind = byte(at) >> 4, width = kind == 0x05 ? 1 : kind == 0x06 ? 2 : 0;
    if (width == 0) return false;
    const auto [count, chars] = count_at(at);
    if (count > chars_left) return std::nullopt;
    chars_left -= count;
    for (std::uint64_t k = 0; k < count && chars + width * (k + 1) <= b_.size(); ++k) {
      if (number(chars + width * k, width) == 0) return true;
    }
    return false;
  }

  std::string_view b_;
  bool readable_ = false;
  std::uint64_t offset_size_ = 0, ref_size_ = 0, objects_ = 0, table_ = 0;
};

// Does the key node (of a tree that another library built) hold a NUL character? Its XML form
// tells: the writer puts the key out whole, with every "<" in it escaped.
bool key_has_nul(plist_t key) {
  char* text = nullptr;
  uint32_t length = 0;
  plist_to_xml(key, &text, &length);
  if (!text) return false;
  const std::string_view xml(text, length);
  const std::size_t start = xml.find("<key>");
  const bool found =
      start != std::string_view::npos &&
      xml.substr(start, xml.find("</key>", start) - start).find('\0') != std::string_view::npos;
  plist_to_xml_free(text);
  return found;
}

}  // namespace

PlistNode::Kind PlistNode::kind() const {
  if (!node_) return Kind::none;
  switch (plist_get_node_type(node_)) {
    case PLIST_BOOLEAN:
      return Kind::boolean;
    case PLIST_UINT:
      return Kind::integer;
    case PLIST_REAL:
      return Kind::real;
    case PLIST_STRING:
      return Kind::string;
    case PLIST_ARRAY:
      return Kind::array;
    case PLIST_DICT:
      return Kind::dict;
    case PLIST_DATE:
      return Kind::date;
    case PLIST_DATA:
      return Kind::data;
    case PLIST_UID:
      return Kind::uid;
    default:
      return Kind::other;
  }
}

PlistNode PlistNode::operator[](std::string_view key) const {
  if (!is(node_, PLIST_DICT)) return PlistNode();
  return PlistNode(plist_dict_get_item(node_, std::string(key).c_str()));
}

PlistNode PlistNode::at(std::size_t index) const {
  if (!is(node_, PLIST_ARRAY) || index >= size()) return PlistNode();
  return PlistNode(plist_array_get_item(node_, static_cast<uint32_t>(index)));
}

std::size_t PlistNode::size() const {
  if (is(node_, PLIST_ARRAY)) return plist_array_get_size(node_);
  if (is(node_, PLIST_DICT)) return plist_dict_get_size(node_);
  return 0;
}

std::vector<std::string> PlistNode::keys() const {
  std::vector<std::string> result;
  if (!is(node_, PLIST_DICT)) return result;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(node_, &iter);
  for (;;) {
    // The iterator hands out keys only through the call that aborts on a NUL in them.
    plist_t value = nullptr;
    plist_dict_next_item(node_, iter, nullptr, &value);
    if (!value) break;
    plist_t key_node = plist_dict_item_get_key(value);
    if (!key_node || key_has_nul(key_node)) continue;
    char* key = nullptr;
    plist_get_key_val(key_node, &key);
    if (key) result.emplace_back(key);
    std::free(key);  // the library hands out malloc'd copies
  }
  std::free(iter);
  return result;
}

std::optional<bool> PlistNode::as_bool() const {
  if (!is(node_, PLIST_BOOLEAN)) return std::nullopt;
  uint8_t value = 0;
  plist_get_bool_val(node_, &value);
  return value != 0;
}

std::optional<std::uint64_t> PlistNode::as_uint() const {
  if (!is(node_, PLIST_UINT)) return std::nullopt;
  uint64_t value = 0;
  plist_get_uint_val(node_, &value);
  return value;
}

std::optional<std::int64_t> PlistNode::as_int() const {
  auto value = as_uint();
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

std::optional<double> PlistNode::as_real() const {
  if (!is(node_, PLIST_REAL)) return std::nullopt;
  double value = 0;
  plist_get_real_val(node_, &value);
  return value;
}

std::optional<std::string> PlistNode::as_string() const {
  if (!is(node_, PLIST_STRING)) return std::nullopt;
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node_, &length);
  if (!text) return std::string();
  return std::string(text, static_cast<std::size_t>(length));
}

std::optional<std::string> PlistNode::as_data() const {
  if (!is(node_, PLIST_DATA)) return std::nullopt;
  uint64_t length = 0;
  const char* bytes = plist_get_data_ptr(node_, &length);
  if (!bytes) return std::string();
  return std::string(bytes, static_cast<std::size_t>(length));
}

std::optional<std::uint64_t> PlistNode::as_uid() const {
  // XML has no UID element: it writes a reference as the dictionary {"CF$UID": <integer>}.
  if (is(node_, PLIST_DICT) && size() == 1) return (*this)["CF$UID"].as_uint();
  if (!is(node_, PLIST_UID)) return std::nullopt;
  uint64_t value = 0;
  plist_get_uid_val(node_, &value);
  return value;
}

std::optional<double> PlistNode::as_unix_time() const {
  if (!is(node_, PLIST_DATE)) return std::nullopt;
  int32_t seconds = 0;
  int32_t microseconds = 0;
  read_date(node_, &seconds, &microseconds);
  return APPLE_EPOCH_UNIX_SECONDS + seconds + microseconds / 1e6;
}

std::optional<DateTime> PlistNode::as_date() const {
  auto unix_time = as_unix_time();
  if (!unix_time) return std::nullopt;
  return DateTime::utc_from_unix(*unix_time);
}

Plist::~Plist() {
  if (root_) plist_free(root_);
}

Plist& Plist::operator=(Plist&& other) noexcept {
  if (this != &other) {
    if (root_) plist_free(root_);
    root_ = other.root_;
    other.root_ = nullptr;
  }
  return *this;
}

std::optional<Plist> Plist::parse(std::string_view bytes) {
  if (BinaryListScan(bytes).has_nul_key()) return std::nullopt;
  plist_t root = parse_memory(bytes);
  if (!root) return std::nullopt;
  return Plist(root);
}

std::optional<Plist> Plist::read(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  return parse(*bytes);
}

}  // namespace talvex
