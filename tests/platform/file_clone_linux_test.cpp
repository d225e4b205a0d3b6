// Copies on a file system that clones files (XFS made with reflink=1, Btrfs) share the source's
// blocks. The system's temporary-files folder seldom is one: TALVEX_TEST_REFLINK_DIR names a
// folder on one to run these there; elsewhere they are skipped, saying so.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::TempDir;

struct FileHandle {
  int fd;
  explicit FileHandle(const fs::path& path, int flags = O_RDONLY)
      : fd(::open(path.c_str(), flags | O_CLOEXEC, 0600)) {}
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
};

fs::path test_base() {
  const char* given = std::getenv("TALVEX_TEST_REFLINK_DIR");
  return given && *given ? fs::path(given) : fs::temp_directory_path();
}

// Whether two files in `dir` can share their blocks, asked of the kernel itself.
bool folder_clones(const fs::path& dir) {
  testing::write_text(dir / "probe", "probe");
  bool cloned = false;
  {
    FileHandle in(dir / "probe");
    FileHandle out(dir / "probe-clone", O_WRONLY | O_CREAT | O_EXCL);
    cloned = in.fd >= 0 && out.fd >= 0 && ::ioctl(out.fd, FICLONE, in.fd) == 0;
  }
  fs::remove(dir / "probe");
  fs::remove(dir / "probe-clone");
  return cloned;
}

// The flags of each extent that holds the file's data, as the file system maps it once
// written out; absent when it cannot say.
std::optional<std::vector<std::uint32_t>> extent_flags(const fs::path& path) {
  constexpr std::size_t MOST = 512;
  std::vector<char> buffer(sizeof(fiemap) + MOST * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(buffer.data());
  map->fm_start = 0;
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = MOST;
  FileHandle file(path);
  if (file.fd < 0 || ::ioctl(file.fd, FS_IOC_FIEMAP, map) != 0) return std::nullopt;
  std::vector<std::uint32_t> flags;
  for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i)
    flags.push_back(map->fm_extents[i].fe_flags);
  return flags;
}

// Bytes that differ from block to block, so that a block cloned from the wrong place shows.
std::string varied_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::mt19937 numbers(static_cast<unsigned>(size));
  for (char& c : bytes) c = static_cast<char>(numbers());
  return bytes;
}

void set_times(const fs::path& path, const struct timespec (&times)[2]) {
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct stat status_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// Sizes through each way a copy takes: smaller than a block with a tail, several stop blocks
// with a tail (the kernel's copy, a block at a time), and a large file (cloned whole).
TEST(CopyFileWithTimes, SharesTheSourcesBlocksWhereTheFileSystemClones) {
  TempDir dir(test_base());
  if (!folder_clones(dir.path())) {
    GTEST_SKIP() << dir.path() << " is on a file system that does not clone files; set "
                 << "TALVEX_TEST_REFLINK_DIR to a folder on one (XFS with reflink=1, Btrfs)";
  }
  const struct timespec times[2] = {{1600000000, 123456789}, {1700000000, 987654321}};
  for (const std::size_t size :
       {std::size_t{3005}, COPY_STOP_BLOCK * 3 + 4093,
        static_cast<std::size_t>(LARGE_COPY_BYTES) + 4093}) {
    SCOPED_TRACE(size);
    const std::string bytes = varied_bytes(size);
    testing::write_text(dir / "source.bin", bytes);
    set_times(dir / "source.bin", times);
    copy_file_with_times(dir / "source.bin", dir / "copy.bin");
    // Before it is read, which may set its access time.
    const struct stat copy = status_of(dir / "copy.bin");
    EXPECT_EQ(copy.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(copy.st_mtim.tv_nsec, times[1].tv_nsec);
    EXPECT_EQ(copy.st_atim.tv_sec, times[0].tv_sec);
    EXPECT_EQ(copy.st_atim.tv_nsec, times[0].tv_nsec);
    const std::optional<std::vector<std::uint32_t>> flags = extent_flags(dir / "copy.bin");
    ASSERT_TRUE(flags) << "the file system maps no extents: " << std::strerror(errno);
    ASSERT_FALSE(flags->empty());
    for (const std::uint32_t f : *flags) EXPECT_NE(f & FIEMAP_EXTENT_SHARED, 0u);
    EXPECT_TRUE(testing::read_text(dir / "copy.bin") == bytes);
    // The source is read only: its bytes stay as they were.
    EXPECT_TRUE(testing::read_text(dir / "source.bin") == bytes);
    fs::remove(dir / "copy.bin");
  }
}

}  // namespace
}  // namespace talvex
