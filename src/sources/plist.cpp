/*
 * Reads property lists through libplist and hands their values out as typed optionals.
 * Plist::read() checks the file size, loads the bytes and passes them to parse(), which vets them
 * before the library builds a tree. Going over a limit throws PlistRefused, while unreadable
 * content gives an absent result. A Plist owns its tree and frees it, and the nodes looked up
 * point into that tree, so they must not be used once it is gone.
 */
#include "sources/plist.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace talvex {
namespace {

// Newer libplist releases mark the seconds-since-2001 getter deprecated in favour of a Unix-time
// one that 2.2 lacks; the old one still gives the same reading everywhere.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void read_date(plist_t node, int32_t* seconds, int32_t* microseconds) {
  plist_get_date_val(node, seconds, microseconds);
}
#pragma GCC diagnostic pop

// The null test lets the accessors run on an empty node, which they then report as absent.
bool is(plist_t node, plist_type type) {
  return node != nullptr && plist_get_node_type(node) == type;
}

// Does the key node (of a tree that another library built) hold a NUL character? Its XML form
// tells: the writer puts the key out whole, with every "<" in it escaped.
bool key_has_nul(plist_t key) {
  char* text = nullptr;
  uint32_t length = 0;
  plist_to_xml(key, &text, &length);
  if (!text) return false;
  const std::string_view xml(text, length);
  const std::size_t start = xml.find("<key>");
  // A missing "<key>" is ruled out first, since substr() from npos would throw. Because "<" is
  // escaped inside the key, the first "</key>" found is its real end.
  const bool found =
      start != std::string_view::npos &&
      xml.substr(start, xml.find("</key>", start) - start).find('\0') != std::string_view::npos;
  plist_to_xml_free(text);
  return found;
}

// The limits named in a refusal, as the phrase's values.
PhraseValues limit_values(PlistCheck why) {
  if (why == PlistCheck::too_deep) return {{"depth", std::int64_t{PLIST_MAX_DEPTH}}};
  // too_large stands for either of two limits without telling which, so both are named. The shift
  // by 20 divides by 1048576, turning bytes into whole MiB.
  return {{"mib", std::int64_t{PLIST_MAX_BYTES >> 20}},
          {"values", static_cast<std::int64_t>(PLIST_MAX_VALUES)}};
}

// Takes its numbers from the same constants as limit_values(), so that the English sentence and
// the phrase's values agree; change the two together.
std::string refusal_reason(PlistCheck why) {
  if (why == PlistCheck::too_deep)
    return "is nested more than " + std::to_string(PLIST_MAX_DEPTH) + " levels deep";
  return "is larger than " + std::to_string(PLIST_MAX_BYTES >> 20) + " MiB or holds more than " +
         std::to_string(PLIST_MAX_VALUES) + " values";
}

Phrase refused_phrase(const std::string& subject, PlistCheck why) {
  PhraseValues values{{"file", subject}};
  for (auto& value : limit_values(why)) values.push_back(std::move(value));
  return keyed(why == PlistCheck::too_deep ? "plist_too_deep" : "plist_too_large",
               subject + " " + refusal_reason(why) + ".", std::move(values));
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
    // Node types without a case of their own, such as a dictionary's key nodes, end up here.
    default:
      return Kind::other;
  }
}

PlistNode PlistNode::operator[](std::string_view key) const {
  if (!is(node_, PLIST_DICT)) return PlistNode();
  // The copy supplies the terminating NUL that a string_view does not promise. A missing key gives
  // a null item and so an empty node, which means lookups can be chained without a check after
  // each step.
  return PlistNode(plist_dict_get_item(node_, std::string(key).c_str()));
}

PlistNode PlistNode::at(std::size_t index) const {
  // The range test comes before the narrowing to 32 bits, which would turn index 4294967296 into 0
  // and return the wrong element.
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
    // A null value marks the end of the dictionary.
    if (!value) break;
    plist_t key_node = plist_dict_item_get_key(value);
    // Skipped keys make the result shorter than size(), so the two must not be assumed to match.
    if (!key_node || key_has_nul(key_node)) continue;
    char* key = nullptr;
    plist_get_key_val(key_node, &key);
    if (key) result.emplace_back(key);
    std::free(key);  // the library hands out malloc'd copies
  }
  // plist_dict_new_iter() allocates the iterator and leaves freeing it to the caller.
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
  // The cast keeps the 64 bits as they are: 18446744073709551615 becomes -1, and values above the
  // signed maximum come out negative.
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
  // The type already matched, so a null pointer is given as an empty string; absence is kept for
  // nodes of another type.
  if (!text) return std::string();
  return std::string(text, static_cast<std::size_t>(length));
}

std::optional<std::string> PlistNode::as_data() const {
  if (!is(node_, PLIST_DATA)) return std::nullopt;
  uint64_t length = 0;
  const char* bytes = plist_get_data_ptr(node_, &length);
  if (!bytes) return std::string();
  // The explicit length keeps zero bytes inside the data, where a C string would end at the first
  // one.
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
  // Both parts count from the start of 2001: 10 seconds and 500000 microseconds give the epoch
  // constant plus 10.5. Dividing by 1e6, a double, preserves the fraction.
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
  // Without this test, moving an object onto itself would free the very tree it should keep.
  if (this != &other) {
    if (root_) plist_free(root_);
    root_ = other.root_;
    // Leaves a single owner; otherwise both destructors would free the same tree.
    other.root_ = nullptr;
  }
  return *this;
}

std::optional<Plist> Plist::parse(std::string_view bytes, const std::string& subject) {
  // Vetting works on the raw bytes, so input that is too deep or too large throws before libplist
  // builds anything from it.
  const PlistCheck form = vet_plist(bytes, subject);
  if (form == PlistCheck::unreadable) return std::nullopt;
  // Parsing each form with its own reader keeps newer libplist releases from guessing at
  // JSON or OpenStep text.
  plist_t root = nullptr;
  // libplist takes 32-bit lengths, so vet_plist(), which throws for too_large, has to run before
  // this narrowing.
  const auto size = static_cast<uint32_t>(bytes.size());
  if (form == PlistCheck::binary) {
    plist_from_bin(bytes.data(), size, &root);
  } else {
    plist_from_xml(bytes.data(), size, &root);
  }
  // Bytes that passed the vetting can still be rejected by the library's own parser, which leaves
  // the root null.
  if (!root) return std::nullopt;
  return Plist(root);
}

std::optional<Plist> Plist::read(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // Asking for the size first avoids loading an oversized file into memory. If the size cannot be
  // had, reading goes ahead and parse() still vets what was read.
  if (!ec && size > PLIST_MAX_BYTES) throw PlistRefused(path_text(path), PlistCheck::too_large);
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  return parse(*bytes, path_text(path));
}

PlistRefused::PlistRefused(const std::string& subject, PlistCheck why)
    : UserError(refused_phrase(subject, why)), reason_(refusal_reason(why)), check_(why) {}

Phrase PlistRefused::refusal_of(const std::string& folder, const std::string& file) const {
  PhraseValues values{{"folder", folder}, {"file", file}};
  for (auto& value : limit_values(check_)) values.push_back(std::move(value));
  return keyed(check_ == PlistCheck::too_deep ? "backup_too_deep" : "backup_too_large",
               "The backup " + folder + " cannot be read: its " + file + " " + reason_ + ".",
               std::move(values));
}

PlistCheck vet_plist(std::string_view bytes, const std::string& subject) {
  const PlistCheck check = check_plist(bytes);
  // Only the two limit results throw. An unreadable result is returned, so the caller decides what
  // it means; parse() turns it into an absent Plist.
  if (check == PlistCheck::too_deep || check == PlistCheck::too_large)
    throw PlistRefused(subject, check);
  return check;
}

}  // namespace talvex
