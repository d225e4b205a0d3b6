#include "sources/plist.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "platform/files.h"

namespace talvex {
namespace {

// Seconds from 1970-01-01 to 2001-01-01, the epoch of property-list dates.
constexpr double APPLE_EPOCH_OFFSET = 978307200.0;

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
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(node_, iter, &key, &value);
    if (!key) break;
    result.emplace_back(key);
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
  return APPLE_EPOCH_OFFSET + seconds + microseconds / 1e6;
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
