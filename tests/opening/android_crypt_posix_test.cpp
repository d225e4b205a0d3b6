#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <system_error>

#include "opening/android_crypt.h"
#include "support/android_crypt_builder.h"
#include "support/android_store_builder.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::TempDir;

// Holds the files this process writes to `bytes` for its lifetime: a write past it fails with
// EFBIG (its signal ignored), as a full disk fails a write, whichever thread makes it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    saved_signal_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, saved_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*saved_signal_)(int) = SIG_DFL;
};

// The output is written on a thread of its own: its failure is what the caller hears, and the
// half-written file goes while the earlier output stays.
TEST(DecryptAndroidDb, AWriteThatFailsIsReportedAndLeavesNothingBehind) {
  TempDir dir;
  const AndroidKey key = android_key_from_hex(testing::TEST_BACKUP_KEY_HEX);
  const std::string db = testing::fake_sqlite_bytes(6u << 20, 9);
  const fs::path container = dir / "in" / "msgstore.db.crypt15";
  testing::write_text(container,
                      testing::build_android_container(testing::zlib_compress(db), key.aes_key));
  const fs::path out = dir / "out" / "msgstore.db";
  testing::write_text(out, "earlier");
  for (rlim_t limit : {rlim_t{100}, rlim_t{3} << 20}) {
    try {
      FileSizeLimit full(limit);
      decrypt_android_db(container, key, out);
      ADD_FAILURE() << "no error at a limit of " << limit;
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), EFBIG) << e.what();
    }
    EXPECT_EQ(testing::read_text(out), "earlier");
    EXPECT_EQ(testing::entries_in(dir / "out"), 1u) << limit;
  }
  decrypt_android_db(container, key, out);
  EXPECT_EQ(testing::read_text(out), db);
}

}  // namespace
}  // namespace talvex
