#include "opening/media.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::TempDir;

// Every path below the folder, for checking that nothing was written where it must not be.
std::vector<fs::path> tree(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    out.push_back(fs::relative(entry.path(), folder));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FolderMedia, FindsExistingFilesBelowItsRootOnly) {
  TempDir dir;
  testing::write_text(dir / "root" / "Media" / "a.jpg", "jpg");
  testing::write_text(dir / "secret.txt", "outside");
  FolderMedia media(dir / "root");
  EXPECT_EQ(media.resolve("Media/a.jpg"), dir / "root" / "Media" / "a.jpg");
  for (std::string path :
       {std::string("Media/b.jpg"), std::string("Media"), std::string("../secret.txt"),
        std::string("Media/../../secret.txt"), std::string(), (dir / "secret.txt").string()}) {
    EXPECT_EQ(media.resolve(path), std::nullopt) << path;
  }
}

// A loose database or Android folder whose media are links to a file and a folder outside it,
// under a root the user named through a link of its own.
TEST(FolderMedia, TreatsLinksBelowItsRootAsMissingButAcceptsALinkedRoot) {
  TempDir dir;
  testing::write_text(dir / "root" / "Media" / "a.jpg", "jpg");
  testing::write_text(dir / "outside" / "passwd", "root:x:0:0");
  if (!testing::make_symlink(dir / "outside" / "passwd", dir / "root" / "Media" / "p.jpg") ||
      !testing::make_symlink(dir / "outside", dir / "root" / "Linked") ||
      !testing::make_symlink(dir / "root", dir / "named"))
    GTEST_SKIP() << "this system does not let us make links";
  FolderMedia media(dir / "named");
  EXPECT_EQ(media.resolve("Media/a.jpg"), fs::canonical(dir / "root") / "Media" / "a.jpg");
  EXPECT_EQ(media.resolve("Media/p.jpg"), std::nullopt);
  EXPECT_EQ(media.resolve("Linked/passwd"), std::nullopt);
}

class PlainBackupMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_text(dir_ / "backup" / "ab" / "ab12", "two-level");
    testing::write_text(dir_ / "backup" / "cd34", "flat");
    testing::write_text(dir_ / "backup" / "ef" / "ef56", "both: two-level");
    testing::write_text(dir_ / "backup" / "ef56", "both: flat");
    testing::write_text(dir_ / "secret", "outside");
  }
  PlainBackupMedia media() {
    return PlainBackupMedia(dir_ / "backup", {{"Message/Media/a.jpg", "ab12"},
                                              {"Message/Media/old.jpg", "cd34"},
                                              {"Message/Media/both.jpg", "ef56"},
                                              {"Message/Media/gone.jpg", "9999"},
                                              {"Message/Media/up.jpg", "../secret"},
                                              {"Media/not-message.jpg", "ab12"}});
  }
  TempDir dir_;
};

TEST_F(PlainBackupMediaTest, FindsTheTwoLevelLayoutFirstThenTheFlatOne) {
  PlainBackupMedia m = media();
  EXPECT_EQ(m.resolve("Media/a.jpg"), dir_ / "backup" / "ab" / "ab12");
  EXPECT_EQ(m.resolve("Media/old.jpg"), dir_ / "backup" / "cd34");
  EXPECT_EQ(m.resolve("Media/both.jpg"), dir_ / "backup" / "ef" / "ef56");
}

TEST_F(PlainBackupMediaTest, IsAbsentForUnknownMissingAndEscapingPaths) {
  PlainBackupMedia m = media();
  for (const char* path : {"Media/unknown.jpg", "Media/gone.jpg", "Media/up.jpg", "not-message.jpg",
                           "../Media/a.jpg", "/Message/Media/a.jpg"}) {
    EXPECT_EQ(m.resolve(path), std::nullopt) << path;
  }
  for (const char* id : {"", ".", "..", "../secret", "ab/ab12", "ab\\ab12"})
    EXPECT_EQ(m.path_for_id(id), std::nullopt) << id;
  EXPECT_EQ(m.path_for_id("cd34"), dir_ / "backup" / "cd34");
}

TEST_F(PlainBackupMediaTest, TreatsStoredFilesReachedThroughLinksAsMissing) {
  fs::remove(dir_ / "backup" / "cd34");
  fs::remove_all(dir_ / "backup" / "ab");
  testing::write_text(dir_ / "elsewhere" / "ab12", "outside");
  if (!testing::make_symlink(dir_ / "secret", dir_ / "backup" / "cd34") ||
      !testing::make_symlink(dir_ / "elsewhere", dir_ / "backup" / "ab"))
    GTEST_SKIP() << "this system does not let us make links";
  PlainBackupMedia m = media();
  EXPECT_EQ(m.resolve("Media/old.jpg"), std::nullopt);
  EXPECT_EQ(m.resolve("Media/a.jpg"), std::nullopt);
  EXPECT_EQ(m.path_for_id("cd34"), std::nullopt);
}

// A stand-in for an unlocked encrypted backup: files by (domain, relative path), a log of what
// was asked, a way to fail after writing part of a file, and a way to hold the writers of some
// files until as many writers run at once.
class FakeReader : public EncryptedBackupReader {
 public:
  std::map<std::pair<std::string, std::string>, std::string> files;
  std::vector<std::string> asked;  // guarded by the resolver's lock, which every find_file holds
  bool fail_midway = false;
  std::size_t meet = 0;  // writers that wait until this many run at once (0: none waits)

  void test_decryption() override {}
  int extract_files(const std::string&, const std::string&, const fs::path&,
                    const CancelCheck&) override {
    return 0;
  }
  FileWriter find_file(const std::string& relative_path, const std::string& domain) override {
    asked.push_back(domain + "|" + relative_path);
    auto it = files.find({domain, relative_path});
    if (it == files.end()) throw NotInBackupError("no such file: " + relative_path);
    const std::string contents = it->second;
    // Like the decryptor: a part of the file is written before the stop is asked again.
    return [this, contents](const fs::path& out_file, const CancelCheck& stop) {
      wait_for_the_others();
      testing::write_text(out_file, contents.substr(0, 2));
      if (fail_midway) throw std::runtime_error("damaged block");
      if (stop && stop()) throw Stopped("decrypting " + out_file.string());
      testing::write_text(out_file, contents);
    };
  }

  // How many writers ran at once at most.
  std::size_t most_at_once() {
    const std::lock_guard held(lock_);
    return most_;
  }

 private:
  void wait_for_the_others() {
    std::unique_lock held(lock_);
    most_ = std::max(most_, ++running_);
    met_.notify_all();
    // Bounded, so that writers run one after the other fail the test instead of hanging it.
    if (meet > 0) met_.wait_for(held, std::chrono::seconds(20), [&] { return most_ >= meet; });
    --running_;
  }

  std::mutex lock_;
  std::condition_variable met_;
  std::size_t running_ = 0;  // guarded by lock_
  std::size_t most_ = 0;     // guarded by lock_
};

struct EncryptedSetup {
  TempDir dir;
  FakeReader* reader;
  std::unique_ptr<EncryptedBackupMedia> media;

  EncryptedSetup() {
    auto fake = std::make_unique<FakeReader>();
    reader = fake.get();
    fake->files[{"AppDomainGroup-x", "Message/Media/a.jpg"}] = "jpeg bytes";
    fs::create_directories(dir / "work");
    media =
        std::make_unique<EncryptedBackupMedia>(std::move(fake), dir / "work", "AppDomainGroup-x");
  }
};

TEST(EncryptedBackupMedia, DecryptsEachFileOnceIntoTheWorkingFolder) {
  EncryptedSetup s;
  fs::path expected = s.dir / "work" / "Message" / "Media" / "a.jpg";
  EXPECT_EQ(s.media->resolve("Media/a.jpg"), expected);
  EXPECT_EQ(s.media->resolve("Media/a.jpg"), expected);
  EXPECT_EQ(testing::read_text(expected), "jpeg bytes");
  EXPECT_EQ(s.reader->asked, std::vector<std::string>{"AppDomainGroup-x|Message/Media/a.jpg"});
}

TEST(EncryptedBackupMedia, IsAbsentWhenTheBackupLacksTheFileAndDoesNotAskAgain) {
  EncryptedSetup s;
  EXPECT_EQ(s.media->resolve("Media/none.jpg"), std::nullopt);
  EXPECT_EQ(s.media->resolve("Media/none.jpg"), std::nullopt);
  EXPECT_EQ(s.reader->asked.size(), 1u);
  EXPECT_FALSE(fs::exists(s.dir / "work" / "Message" / "Media" / "none.jpg"));
}

TEST(EncryptedBackupMedia, LeavesNoPartialFileWhenTheReaderFails) {
  EncryptedSetup s;
  s.reader->fail_midway = true;
  EXPECT_EQ(s.media->resolve("Media/a.jpg"), std::nullopt);
  EXPECT_FALSE(fs::exists(s.dir / "work" / "Message" / "Media" / "a.jpg"));
}

// A stop heard while the file is decrypted ends the lookup there, leaves no part of the file,
// and does not count as the backup's failure: the next export decrypts it again.
TEST(EncryptedBackupMedia, AStopWhileDecryptingLeavesNoPartAndTheFileIsDecryptedNextTime) {
  EncryptedSetup s;
  int asks = 0;
  const CancelCheck stop = [&] {
    ++asks;
    return true;
  };
  EXPECT_THROW(s.media->resolve("Media/a.jpg", stop), Stopped);
  EXPECT_EQ(asks, 1);
  EXPECT_EQ(tree(s.dir / "work" / "Message" / "Media"), std::vector<fs::path>{});
  const fs::path expected = s.dir / "work" / "Message" / "Media" / "a.jpg";
  EXPECT_EQ(s.media->resolve("Media/a.jpg"), expected);
  EXPECT_EQ(testing::read_text(expected), "jpeg bytes");
  EXPECT_EQ(s.reader->asked.size(), 2u);
}

TEST(EncryptedBackupMedia, RefusesEscapingPathsWithoutAskingOrWriting) {
  EncryptedSetup s;
  s.reader->files[{"AppDomainGroup-x", "Message/../../outside.txt"}] = "x";
  s.reader->files[{"AppDomainGroup-x", "Message//tmp/abs.txt"}] = "x";
  for (const char* path : {"../../outside.txt", "/tmp/abs.txt", "Media/..\\..\\..\\x", ""}) {
    EXPECT_EQ(s.media->resolve(path), std::nullopt) << path;
  }
  EXPECT_TRUE(s.reader->asked.empty());
  EXPECT_EQ(tree(s.dir.path()), std::vector<fs::path>{"work"});
}

TEST(EncryptedBackupMedia, DecryptsOnTheAskingThreadsSideBySideEachFileOnce) {
  EncryptedSetup s;
  const std::vector<std::string> names = {"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
  for (const std::string& name : names)
    s.reader->files[{"AppDomainGroup-x", "Message/Media/" + name}] = "bytes of " + name;
  s.reader->meet = names.size();
  // Every file is asked for by two threads at once: one decrypts it, the other waits for it.
  std::vector<std::optional<fs::path>> found(names.size() * 2);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < found.size(); ++i)
    threads.emplace_back([&, i] { found[i] = s.media->resolve("Media/" + names[i / 2]); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(s.reader->most_at_once(), names.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    const fs::path expected = s.dir / "work" / "Message" / "Media" / names[i / 2];
    EXPECT_EQ(found[i], expected);
    EXPECT_EQ(testing::read_text(expected), "bytes of " + names[i / 2]);
  }
  EXPECT_EQ(s.reader->asked.size(), names.size());
  EXPECT_EQ(tree(s.dir / "work" / "Message" / "Media"),
            (std::vector<fs::path>{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
}

TEST(EncryptedBackupMedia, AThreadWaitingForAFailedFileGetsNoneAndTheReaderIsNotAskedAgain) {
  EncryptedSetup s;
  s.reader->fail_midway = true;
  std::vector<std::optional<fs::path>> found(4, fs::path("unset"));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < found.size(); ++i)
    threads.emplace_back([&, i] { found[i] = s.media->resolve("Media/a.jpg"); });
  for (std::thread& t : threads) t.join();
  for (const auto& f : found) EXPECT_EQ(f, std::nullopt);
  EXPECT_EQ(s.reader->asked.size(), 1u);
  EXPECT_FALSE(fs::exists(s.dir / "work" / "Message" / "Media" / "a.jpg"));
}

}  // namespace
}  // namespace talvex
