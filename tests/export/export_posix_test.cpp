// The export's files as a POSIX system keeps them: the mode bits it gives them and those it
// never takes over from the source.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "export/export.h"
#include "export/export_fixture.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using namespace export_test;

TEST_F(ExportTest, CopiesKeepTimesButNeverTheSourcesDangerousModes) {
  auto c = chat("Sara", 7e8);
  const std::pair<const char*, mode_t> sources[] = {
      {"Media/setuid", 06755}, {"Media/everyone-writes", 0666}, {"Media/nobody-reads", 0000}};
  for (const auto& [name, mode] : sources) {
    media_file(name, "contents");
    ASSERT_EQ(::chmod((src_ / "Message" / name).c_str(), mode), 0);
    testing::set_mtime(src_ / "Message" / name, 1600000000);
    media_message(c, name);
  }
  mode_t umask = ::umask(0);
  ::umask(umask);
  fs::path root = run();
  for (const auto& [name, mode] : sources) {
    struct stat st {};
    fs::path copy = root / "chats/Sara/media" / fs::path(name).filename();
    ASSERT_EQ(stat(copy.c_str(), &st), 0) << copy;
    EXPECT_EQ(st.st_mtime, 1600000000) << copy;
    EXPECT_EQ(st.st_mode & 07777, 0644u & ~umask) << copy;
  }
}

// With no umask to narrow them, what the export creates shows the modes it asks for.
TEST_F(ExportTest, EveryFileAndFolderItWritesIsNotWritableByOthers) {
  auto c = chat("Sara", 7e8);
  media_file("Media/IMG_1.jpg", "x");
  ASSERT_EQ(::chmod((src_ / "Message/Media/IMG_1.jpg").c_str(), 06777), 0);
  media_message(c, "Media/IMG_1.jpg");
  const mode_t saved = ::umask(0);
  fs::path root;
  EXPECT_NO_THROW(root = run());
  ::umask(saved);
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(out_)) {
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    const bool folder = S_ISDIR(st.st_mode);
    EXPECT_TRUE(folder || S_ISREG(st.st_mode)) << entry.path();
    EXPECT_EQ(st.st_mode & 07777, folder ? 0755u : 0644u) << entry.path();
    files += folder ? 0 : 1;
  }
  // The index page, the chat's page, both tables and the photo at least.
  EXPECT_GE(files, 5u);
}

}  // namespace
}  // namespace talvex
