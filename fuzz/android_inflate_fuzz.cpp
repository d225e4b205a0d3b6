// The plaintext step of the Android decryptor: the input is what an authentic container holds
// (sealed here with the test key, so every run passes the tag). A zlib stream must be inflated
// exactly as zlib itself inflates it, anything else kept as it is; the result is written only
// when it is an SQLite database, and every other plaintext is refused with the decryptor's own
// error, leaving no file behind.

#include <zlib.h>

#include <cstring>

#include "fuzz_support.h"
#include "opening/android_crypt.h"
#include "support/android_store_builder.h"
#include "support/temp_dir.h"

namespace talvex::fuzz {
namespace {

constexpr char SQLITE_MAGIC[] = "SQLite format 3";  // 16 bytes with the terminator

struct Reference {
  std::string output;  // what the plaintext stands for: itself, or as much as inflates
  bool usable = true;  // false: a zlib stream that is damaged or incomplete
};

bool starts_zlib(std::string_view p) {
  if (p.size() < 2) return false;
  const auto cmf = static_cast<unsigned char>(p[0]), flg = static_cast<unsigned char>(p[1]);
  return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (flg & 0x20) == 0 && (cmf * 256 + flg) % 31 == 0;
}

// zlib's own reading of the plaintext, in one call.
Reference reference(std::string_view plain) {
  if (!starts_zlib(plain)) return {std::string(plain), true};
  z_stream z{};
  check(inflateInit(&z) == Z_OK, "inflateInit failed");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  Reference ref;
  char buffer[1 << 16];
  int ret = Z_OK;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    ret = inflate(&z, Z_NO_FLUSH);
    ref.output.append(buffer, sizeof buffer - z.avail_out);
  } while (ret == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
  inflateEnd(&z);
  ref.usable = ret == Z_STREAM_END;
  return ref;
}

bool is_database(const Reference& ref) {
  return ref.usable && ref.output.size() >= sizeof SQLITE_MAGIC &&
         std::memcmp(ref.output.data(), SQLITE_MAGIC, sizeof SQLITE_MAGIC) == 0;
}

}  // namespace
}  // namespace talvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvex;
  static const AndroidKey key = android_key_from_hex(testing::TEST_BACKUP_KEY_HEX);
  const std::string plain(fuzz::as_text(data, size));
  const fuzz::Reference expected = fuzz::reference(plain);

  fuzz::empty_scratch_folder();
  const fs::path container = fuzz::scratch_folder() / "msgstore.db.crypt15";
  const fs::path out = fuzz::scratch_folder() / "msgstore.db";
  fuzz::write_bytes(container, testing::build_android_container(plain, key.aes_key));
  try {
    AndroidDecryptResult result = decrypt_android_db(container, key, out);
    fuzz::check(fuzz::is_database(expected), "a plaintext that is no database was accepted");
    fuzz::check(result.compressed == fuzz::starts_zlib(plain), "the compressed flag is wrong");
    fuzz::check(result.checksum_ok, "the MD5 of an intact container did not match");
    fuzz::check(testing::read_text(out) == expected.output,
                "the output differs from what zlib inflates");
  } catch (const AndroidUnsupportedBackup& e) {
    fuzz::check(e.kind == AndroidUnsupportedBackup::Kind::archive, "an archive refused as passkey");
    fuzz::check(expected.output.rfind("PK\x03\x04", 0) == 0, "refused as a ZIP archive", plain);
    fuzz::check(!fs::exists(out), "a refused plaintext left its output");
  } catch (const AndroidKeyMismatch& e) {
    fuzz::check(e.reason == AndroidKeyMismatch::Reason::not_a_database,
                "an authentic container failed for another reason than its plaintext", e.what());
    fuzz::check(!fuzz::is_database(expected), "a database was refused", e.what());
    fuzz::check(!fs::exists(out), "a refused plaintext left its output");
  }
  fuzz::check(fuzz::list_tree(fuzz::scratch_folder()).find("partial") == std::string::npos,
              "a temporary file was left beside the output");
  return 0;
}
