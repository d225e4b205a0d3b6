// Faults in the middle of a command-line export: an interrupt, a termination request, a kill that
// allows no cleanup, an output file system that fills up and an output folder the user may not
// write to.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/cli_fixture.h"
#include "support/csv_reader.h"
#include "support/ios_schema_builder.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;

constexpr int CHATS = 30;
constexpr int MESSAGES_PER_CHAT = 1500;
constexpr std::size_t MEDIA_FILE = 9;  // the media_file column of the CSV files

class Faults : public testing::CliFixture {
 protected:
  // Enough chats and messages that an export is still under way when the second chat begins,
  // each chat with a photo that the export copies. Built once, copied into each test's folder.
  static void SetUpTestSuite() {
    built_ = new testing::TempDir();
    const fs::path db = *built_ / "store" / "ChatStorage.sqlite";
    testing::IosStoreBuilder b(db);
    for (int c = 0; c < CHATS; ++c) {
      const std::string n = std::to_string(c);
      auto chat = b.add_chat({{"ZCONTACTJID", "1555000" + n + "@s.whatsapp.net"},
                              {"ZPARTNERNAME", "Friend " + n},
                              {"ZLASTMESSAGEDATE", 7e8 - c}});
      for (int i = 0; i < MESSAGES_PER_CHAT; ++i) {
        b.add_message({{"ZCHATSESSION", chat},
                       {"ZMESSAGEDATE", 7e8 + i},
                       {"ZTEXT", "message " + std::to_string(i) + " " + std::string(60, 'x')}});
      }
      auto photo = b.add_media({{"ZMEDIALOCALPATH", "Media/p/IMG_" + n + ".jpg"}});
      b.add_message({{"ZCHATSESSION", chat},
                     {"ZMESSAGEDATE", 7e8 + MESSAGES_PER_CHAT},
                     {"ZMESSAGETYPE", std::int64_t{1}},
                     {"ZMEDIAITEM", photo}});
      testing::write_text(*built_ / "store/Message/Media/p" / ("IMG_" + n + ".jpg"),
                          photo_bytes(c));
    }
  }
  static void TearDownTestSuite() {
    delete built_;
    built_ = nullptr;
  }

  void big_store() { fs::copy(*built_ / "store", dir_ / "store", fs::copy_options::recursive); }

  static std::string photo_bytes(int chat) {
    return "jpeg of chat " + std::to_string(chat) + std::string(200000, 'p');
  }

  RunResult export_to(const fs::path& out, int signal = 0, const std::string& after = "",
                      const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--source", (dir_ / "store/ChatStorage.sqlite").string(),
                                     "--out", out.string()};
    args.insert(args.end(), more.begin(), more.end());
    return talvex(args, signal, after);
  }

  static testing::TempDir* built_;

  // Every chat has its page, its CSV file and its complete photo, and the index and the file of
  // all messages are there with every message.
  void expect_complete(const fs::path& root) {
    ASSERT_TRUE(fs::exists(root / "index.html"));
    const auto all = testing::parse_csv(testing::read_text(root / "all_messages.csv"));
    EXPECT_EQ(all.size(), static_cast<std::size_t>(CHATS * (MESSAGES_PER_CHAT + 1) + 1));
    for (int c = 0; c < CHATS; ++c) {
      const fs::path chat = root / "chats" / ("Friend " + std::to_string(c));
      ASSERT_TRUE(fs::exists(chat / "index.html")) << chat;
      const auto rows = testing::parse_csv(testing::read_text(chat / "messages.csv"));
      ASSERT_EQ(rows.size(), static_cast<std::size_t>(MESSAGES_PER_CHAT + 2)) << chat;
      const std::string media = rows.back()[MEDIA_FILE];
      ASSERT_FALSE(media.empty()) << chat;
      EXPECT_EQ(testing::read_text(chat / media), photo_bytes(c)) << chat;
    }
  }
};

testing::TempDir* Faults::built_ = nullptr;

// The export stops at its next checkpoint, marks its folder and says where it is.
TEST_F(Faults, AnInterruptOrTerminationMidExportLeavesTheMarkedExportAndNoWorkingFolder) {
  big_store();
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    const fs::path out = dir_ / ("out-" + std::to_string(sig));
    RunResult r = export_to(out, sig, "Exporting 30 chats");
    EXPECT_EQ(r.status, 128 + sig) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(leftovers().empty());
    const fs::path root = only_export(out);
    EXPECT_TRUE(root.filename().string().ends_with(" (incomplete)")) << root;
    EXPECT_TRUE(r.err.ends_with("\nInterrupted. The unfinished export was left in " +
                                root.string() + ".\n"))
        << r.err;
    EXPECT_EQ(testing::read_text(root / "INCOMPLETE.txt")
                  .rfind("This export is incomplete: it was "
                         "cancelled.",
                         0),
              0u);
    EXPECT_FALSE(fs::exists(root / "index.html"));
  }
}

TEST_F(Faults, AnExportAfterAKilledOneIsComplete) {
  big_store();
  const fs::path out = dir_ / "out";
  RunResult killed = export_to(out, SIGKILL, "Exporting 30 chats");
  ASSERT_EQ(killed.status, 128 + SIGKILL);
  // Nothing can clean up after SIGKILL: its working folder stays behind.
  const auto left = leftovers();
  EXPECT_EQ(left.size(), 1u);

  RunResult again = export_to(out);
  ASSERT_EQ(again.status, 0) << again.err;
  const std::size_t at = again.out.find("Export folder: ");
  ASSERT_NE(at, std::string::npos);
  // Within the same minute the second run writes into the folder of the first.
  const fs::path root = again.out.substr(at + 15, again.out.find('\n', at) - at - 15);
  expect_complete(root);
  EXPECT_EQ(leftovers(), left);
}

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
}  // namespace talvex
