// The DeviceLink message loop's files as a POSIX system keeps them: their mode bits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "capture/device_link.h"
#include "capture/device_link_fixture.h"

namespace talvex {
namespace {

using namespace link_test;

TEST_F(DeviceLink, ReceivedFilesAndFoldersAreNotWritableByOthersWhateverTheUmask) {
  phone_.message(upload()).message(process_message(0));
  phone_.raw(stream_file("want", "U/7c/7c01", "data")).raw(stream_end());
  const mode_t saved = ::umask(0);
  EXPECT_NO_THROW(run());
  ::umask(saved);
  struct stat st {};
  ASSERT_EQ(::stat((folder_ / "U/7c/7c01").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat((folder_ / "U/7c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

}  // namespace
}  // namespace talvex
