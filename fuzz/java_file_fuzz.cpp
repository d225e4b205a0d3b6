// The file path of the old Android layout's serialized thumb_image on arbitrary bytes: what it
// finds is a clean relative path of the media folder, and it never reads past the value.

#include <string>

#include "fuzz_support.h"
#include "platform/contained.h"
#include "platform/text.h"
#include "reading/java_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvex;
  // A copy of exactly the input's size, so that the sanitizer sees any read past its end.
  const std::string value(fuzz::as_text(data, size));
  const std::optional<std::string> path = serialized_media_path(value);
  if (!path) return 0;
  fuzz::check(path->starts_with("Media/") && path->size() > 6, "a path outside Media/", *path);
  fuzz::check(is_valid_utf8(*path), "a path that is not UTF-8", *path);
  fuzz::check(contained_relative_path(*path).has_value(), "a path that could leave the folder",
              *path);
  for (char c : *path)
    fuzz::check(static_cast<unsigned char>(c) >= 0x20, "a control character in a path", *path);
  return 0;
}
