// The copy's stop check as only our own copy asks it: Windows' asks where the system calls back,
// which Wine's never does.
#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::TempDir;

// Before each block and once at the end, so that a stop is heard within a block of the copy.
TEST(CopyFileWithTimes, AsksWhetherToStopBeforeEveryBlockAndAtTheEnd) {
  TempDir dir;
  const std::size_t blocks = 4;
  testing::write_text(dir / "source.db", std::string(COPY_STOP_BLOCK * blocks - 10, 'x'));
  std::size_t asks = 0;
  copy_file_with_times(dir / "source.db", dir / "copy.db", FileAccess::owner_only, [&asks] {
    ++asks;
    return false;
  });
  EXPECT_EQ(asks, blocks + 1);
  EXPECT_EQ(fs::file_size(dir / "copy.db"), COPY_STOP_BLOCK * blocks - 10);
}

}  // namespace
}  // namespace talvex
