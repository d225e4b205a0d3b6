// The backup keybag of an encrypted iPhone backup: any bytes parse to a keybag or give the
// reader's own error; a parsed keybag goes on through key derivation (when its counts are small
// enough to stay fast) and class-key unwrapping, which fail only with their own errors.

#include <stdexcept>

#include "fuzz_support.h"
#include "opening/keybag.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvex;
  const std::string_view bytes = fuzz::as_text(data, size);
  Keybag bag;
  try {
    bag = parse_keybag(bytes);
  } catch (const std::runtime_error&) {
    return 0;
  }
  // Real keybags ask for millions of rounds, which is slow by design and no fault.
  constexpr std::uint32_t FAST_ROUNDS = 64;
  if (bag.iterations > FAST_ROUNDS || bag.dp_iterations.value_or(0) > FAST_ROUNDS) return 0;
  try {
    const SecretKey kek = derive_key_encryption_key(bag, "secret");
    const ClassKeys keys = unwrap_class_keys(bag, kek);
    fuzz::check(!keys.empty(), "unwrap_class_keys returned no key without throwing");
    // The input's tail stands for a ManifestKey.
    (void)unwrap_protected_key(keys, bytes.substr(bytes.size() > 44 ? bytes.size() - 44 : 0),
                               "ManifestKey");
  } catch (const std::runtime_error&) {
  }
  return 0;
}
