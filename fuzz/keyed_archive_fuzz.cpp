// The keyed archive of a file record in an encrypted backup's Manifest.db: any bytes give the
// record's fields or the reader's own error, never a crash, a hang or another exception.

#include <stdexcept>

#include "fuzz_support.h"
#include "opening/backup_plist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvex;
  try {
    ArchivedFile file = parse_archived_file(fuzz::as_text(data, size));
    (void)file;
  } catch (const std::runtime_error&) {
  }
  return 0;
}
