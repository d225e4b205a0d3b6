// Faults in the middle of a command-line export that a POSIX system makes: an output file system
// that fills up and an output folder the user may not write to.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "robustness/faults_fixture.h"
#include "support/unprivileged.h"

namespace talvex::faults_test {
namespace {

// Mounts a small tmpfs for the life of the object; mounted() is false where that is not allowed.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& where, const std::string& size) : where_(where) {
    fs::create_directories(where);
    mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                       ("size=" + size).c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  fs::path where_;
  bool mounted_ = false;
  std::string error_;
};

TEST_F(Faults, AFullOutputFileSystemEndsWithStatusOneAndItsMessage) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  SmallFileSystem full(dir_ / "full", "512k");
  if (!full.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << full.error();
  big_store();
  // The photos alone (6 MB) would not fit: refused before anything is opened or written.
  RunResult refused = export_to(dir_ / "full");
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_EQ(refused.err.rfind("Error: Not enough space to export into " + (dir_ / "full").string() +
                                  ": the source's media folder holds at least ",
                              0),
            0u)
      << refused.err;
  EXPECT_TRUE(fs::is_empty(dir_ / "full"));
  // Without them the estimate lets it start, and the pages fill the disk on the way.
  RunResult r = export_to(dir_ / "full", 0, "", {"--no-media"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Export folder:"), std::string::npos);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Faults, AnOutputFolderWithoutWritePermissionIsRefusedBeforeOpeningWithStatusTwo) {
  big_store();
  const fs::path locked = dir_ / "locked";
  fs::create_directories(locked);
  testing::share_with_others(dir_.path());
  // The working folder goes into the temporary-files folder, which everyone may write to.
  fs::permissions(tmp_, fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  testing::RunOptions options;
  options.env = testing::base_env(home_);
  options.env["TMPDIR"] = tmp_.string();
  options.env["TZ"] = "UTC";
  options.cwd = dir_.path();
  // Root writes anywhere; the program runs as "nobody" then.
  options.unprivileged = true;
  RunResult r = testing::run_talvex(
      {"--source", (dir_ / "store/ChatStorage.sqlite").string(), "--out", locked.string()},
      options);
  fs::permissions(locked, fs::perms::owner_all);
  if (r.status == 125) GTEST_SKIP() << "cannot switch to the user nobody here";
  EXPECT_EQ(r.status, 2) << r.out;
  // Before the source is opened: no step of the opening has begun.
  EXPECT_EQ(r.err, "Error: Cannot export into " + locked.string() + ": Talvex may not write in " +
                       locked.string() + " (Permission denied). Choose another output folder.\n");
  EXPECT_TRUE(fs::is_empty(locked));
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace talvex::faults_test
