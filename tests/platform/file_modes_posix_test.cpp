// What the files we create may do, whatever the files they come from could: no set-user-ID or
// set-group-ID program, no sticky or executable file, nothing others may write, nothing the
// owner cannot read; and nothing read or written through a link. The modes are POSIX's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::TempDir;

// The umask is process-wide; the tests set a known one and put the old one back.
class FileModes : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = ::umask(0); }
  void TearDown() override { ::umask(saved_); }

  static mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  static void make(const fs::path& path, mode_t mode) {
    testing::write_text(path, "contents");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }

  mode_t saved_ = 0;
};

TEST_F(FileModes, CopiesGetOrdinaryModesWhateverTheSourceHad) {
  TempDir dir;
  struct Case {
    mode_t source, umask;
    FileAccess access;
    mode_t copy;
  } cases[] = {
      {06755, 0, FileAccess::everyone_reads, 0644},  {07777, 0, FileAccess::everyone_reads, 0644},
      {0666, 0, FileAccess::everyone_reads, 0644},   {0000, 0, FileAccess::everyone_reads, 0644},
      {0000, 022, FileAccess::everyone_reads, 0644}, {0644, 077, FileAccess::everyone_reads, 0600},
      {0640, 027, FileAccess::everyone_reads, 0640}, {06755, 0, FileAccess::owner_only, 0600},
      {0000, 0, FileAccess::owner_only, 0600},
  };
  // Root reads a 0000 file; others cannot copy it at all.
  bool root = ::geteuid() == 0;
  int n = 0;
  for (const Case& c : cases) {
    if (c.source == 0 && !root) continue;
    fs::path from = dir / ("from-" + std::to_string(n));
    fs::path to = dir / ("to-" + std::to_string(n++));
    make(from, c.source);
    ::umask(c.umask);
    copy_file_with_times(from, to, c.access);
    ::umask(0);
    EXPECT_EQ(mode_of(to), c.copy) << std::oct << "source " << c.source << " umask " << c.umask;
    EXPECT_EQ(testing::read_text(to), "contents");
  }
}

TEST_F(FileModes, ReplacedFilesLoseTheModeOfWhatTheyReplace) {
  TempDir dir;
  make(dir / "source", 0644);
  make(dir / "copy", 06777);
  make(dir / "text", 06777);
  make(dir / "pending", 06777);
  copy_file_with_times(dir / "source", dir / "copy");
  write_text_file(dir / "text", "new");
  {
    PendingFile file(dir / "pending");
    file.write("new", 3);
    file.commit();
  }
  {
    PendingFile file(dir / "private", FileAccess::owner_only);
    file.commit();
  }
  EXPECT_EQ(mode_of(dir / "copy"), 0644u);
  EXPECT_EQ(mode_of(dir / "text"), 0644u);
  EXPECT_EQ(mode_of(dir / "pending"), 0644u);
  EXPECT_EQ(mode_of(dir / "private"), 0600u);
  EXPECT_EQ(testing::read_text(dir / "text"), "new");
}

TEST_F(FileModes, FoldersAreCreatedWithoutWriteForOthers) {
  TempDir dir;
  create_folders(dir / "a" / "b" / "c");
  create_folders(dir / "a" / "b" / "c");  // existing ones are fine
  for (const fs::path& folder : {dir / "a", dir / "a" / "b", dir / "a" / "b" / "c"})
    EXPECT_EQ(mode_of(folder), 0755u) << folder;
  testing::write_text(dir / "file", "x");
  EXPECT_THROW(create_folders(dir / "file" / "sub"), std::system_error);
  EXPECT_THROW(make_folder(dir / "file"), std::system_error);
}

TEST_F(FileModes, NothingIsReadOrWrittenThroughALink) {
  TempDir dir;
  make(dir / "secret", 0600);
  ASSERT_TRUE(testing::make_symlink(dir / "secret", dir / "link"));
  // A link as the source is refused, not followed.
  EXPECT_THROW(copy_file_with_times(dir / "link", dir / "copy"), std::system_error);
  EXPECT_FALSE(fs::exists(dir / "copy"));
  // A link where the copy goes is replaced, and what it pointed at stays as it was.
  make(dir / "source", 0644);
  copy_file_with_times(dir / "source", dir / "link");
  write_text_file(dir / "link", "over");
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(testing::read_text(dir / "secret"), "contents");
}

TEST_F(FileModes, PipesAndFoldersAreNotCopiedAndACopyOntoItselfKeepsTheFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  // A pipe opened for reading would wait for a writer for ever.
  EXPECT_THROW(copy_file_with_times(dir / "pipe", dir / "a"), std::system_error);
  EXPECT_THROW(copy_file_with_times(dir.path(), dir / "b"), std::system_error);
  make(dir / "same", 0644);
  EXPECT_THROW(copy_file_with_times(dir / "same", dir / "same"), std::system_error);
  ASSERT_EQ(::link((dir / "same").c_str(), (dir / "hard").c_str()), 0);
  EXPECT_THROW(copy_file_with_times(dir / "same", dir / "hard"), std::system_error);
  EXPECT_EQ(testing::read_text(dir / "same"), "contents");
}

}  // namespace
}  // namespace talvex
