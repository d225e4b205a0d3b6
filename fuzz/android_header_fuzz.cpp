// The headers of the crypt12, crypt14 and crypt15 containers, and the decryptor around them:
// any bytes give a header that fits inside them or the decryptor's own errors. The first byte
// picks the format the file's name announces (none, crypt12, crypt14 or crypt15).

#include <sstream>

#include "fuzz_support.h"
#include "opening/android_crypt.h"
#include "support/android_store_builder.h"

namespace talvex::fuzz {
namespace {

const AndroidKey& key_for(AndroidFormat format) {
  static const AndroidKey backup = android_key_from_hex(testing::TEST_BACKUP_KEY_HEX);
  static const AndroidKey phone = [] {
    AndroidKey key;
    key.kind = AndroidKey::Kind::key_file;
    key.aes_key = testing::test_phone_aes_key();
    key.server_salt = testing::test_server_salt();
    key.google_id_salt = testing::test_google_id_salt();
    return key;
  }();
  return format == AndroidFormat::crypt15 ? backup : phone;
}

void check_header(const AndroidContainer& c, std::istream& in, std::size_t size,
                  std::optional<AndroidFormat> expected) {
  check(c.data_offset <= size, "the header ends past the file");
  check(static_cast<std::uint64_t>(in.tellg()) == c.data_offset,
        "the stream is not left at the first ciphertext byte");
  check(!expected || *expected == c.format, "a container of another format than its name says");
  const bool crypt12 = c.format == AndroidFormat::crypt12;
  check(c.trailer_size == (crypt12 ? 36u : 32u), "an unexpected trailer size");
  check(c.format != AndroidFormat::crypt15 || (!c.server_salt && !c.google_id_salt),
        "a crypt15 header with an account's salts");
}

}  // namespace
}  // namespace talvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvex;
  if (size == 0) return 0;
  const std::optional<AndroidFormat> named[] = {std::nullopt, AndroidFormat::crypt12,
                                                AndroidFormat::crypt14, AndroidFormat::crypt15};
  const std::optional<AndroidFormat> expected = named[data[0] % 4];
  const std::string bytes(fuzz::as_text(data + 1, size - 1));

  std::istringstream in(bytes);
  std::optional<AndroidContainer> header;
  try {
    header = read_android_header(in, expected, "The file");
    fuzz::check_header(*header, in, bytes.size(), expected);
  } catch (const AndroidFormatError&) {
  }

  // The whole decryptor on the same bytes, with the test key of the format the header names.
  fuzz::empty_scratch_folder();
  const std::string extension = expected ? "." + std::string(format_name(*expected)) : "";
  const fs::path container = fuzz::scratch_folder() / ("msgstore.db" + extension);
  const fs::path out = fuzz::scratch_folder() / "out.db";
  fuzz::write_bytes(container, bytes);
  try {
    decrypt_android_db(container, fuzz::key_for(header ? header->format : AndroidFormat::crypt15),
                       out);
    fuzz::check(header.has_value(), "a container decrypted whose header does not read");
  } catch (const AndroidCryptError&) {
    fuzz::check(!fs::exists(out), "a failed decryption left its output");
  }
  fuzz::check(fuzz::list_tree(fuzz::scratch_folder()).find("partial") == std::string::npos,
              "a temporary file was left beside the output");
  return 0;
}
