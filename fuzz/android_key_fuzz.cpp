// The phone's "key" file and encrypted_backup.key (Java-serialized byte arrays), and the
// 64-digit key as typed: any file gives a key or AndroidFormatError, any text normalizes to
// hexadecimal digits, and 64 of them always make a key.

#include "fuzz_support.h"
#include "opening/android_crypt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvex;
  const std::string_view bytes = fuzz::as_text(data, size);
  const fs::path file = fuzz::scratch_folder() / "key";
  fuzz::write_bytes(file, bytes);
  try {
    AndroidKey key = android_key_from_file(file);
    fuzz::check(key.kind == AndroidKey::Kind::key_file || key.kind == AndroidKey::Kind::backup_key,
                "a key of no known kind");
  } catch (const AndroidFormatError&) {
  }

  const std::string digits = normalize_android_key(bytes);
  fuzz::check(digits.size() <= bytes.size(), "normalizing made the key longer");
  for (char c : digits) {
    fuzz::check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'), "normalized key not hex", digits);
  }
  if (digits.size() == 64) {
    AndroidKey key = android_key_from_hex(digits);
    fuzz::check(key.kind == AndroidKey::Kind::backup_key, "a 64-digit key of the wrong kind");
  }
  return 0;
}
