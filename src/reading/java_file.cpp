#include "reading/java_file.h"

#include <algorithm>
#include <array>

#include "platform/contained.h"
#include "platform/text.h"

namespace talvex {
namespace {

constexpr std::string_view STREAM_MAGIC{"\xAC\xED\x00\x05", 4};
constexpr std::string_view FILE_CLASS = "java.io.File";
constexpr char TC_STRING = 0x74;

// The folders of the phone's shared storage that hold the app's media, longest first.
constexpr std::array<std::string_view, 2> MEDIA_ROOTS = {"/WhatsApp Business/Media/",
                                                         "/WhatsApp/Media/"};

// The strings of the stream from `at` on: TC_STRING, a big-endian 16-bit length, the bytes.
std::optional<std::string_view> next_string(std::string_view value, std::size_t& at) {
  while ((at = value.find(TC_STRING, at)) != std::string_view::npos) {
    const std::size_t start = at + 3;
    if (start > value.size()) return std::nullopt;
    const auto high = static_cast<unsigned char>(value[at + 1]);
    const auto low = static_cast<unsigned char>(value[at + 2]);
    const std::size_t length = (std::size_t{high} << 8) | low;
    if (length == 0 || start + length > value.size()) {
      at += 1;
      continue;
    }
    at = start + length;
    return value.substr(start, length);
  }
  return std::nullopt;
}

bool is_signature(std::string_view text) {
  return text.size() > 2 && (text.front() == 'L' || text.front() == '[') && text.back() == ';';
}

bool is_clean(std::string_view path) {
  return is_valid_utf8(path) && std::none_of(path.begin(), path.end(), [](char c) {
           return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
         });
}

std::optional<std::string> under_media_root(std::string_view path) {
  if (path.starts_with("Media/")) return std::string(path);
  for (std::string_view root : MEDIA_ROOTS)
    if (std::size_t at = path.rfind(root); path.starts_with('/') && at != std::string_view::npos)
      return std::string(path.substr(at + root.size() - std::string_view("Media/").size()));
  return std::nullopt;
}

}  // namespace

std::optional<std::string> serialized_media_path(std::string_view value) {
  if (!value.starts_with(STREAM_MAGIC)) return std::nullopt;
  std::size_t at = value.find(FILE_CLASS);
  if (at == std::string_view::npos) return std::nullopt;
  at += FILE_CLASS.size();
  // A byte of another field may look like a string's mark: such a "string" fails the checks
  // and the scan goes on past it.
  while (const std::optional<std::string_view> text = next_string(value, at)) {
    if (is_signature(*text) || !is_clean(*text)) continue;
    std::optional<std::string> path = under_media_root(*text);
    if (path && path->size() > std::string_view("Media/").size() && contained_relative_path(*path))
      return path;
  }
  return std::nullopt;
}

}  // namespace talvex
