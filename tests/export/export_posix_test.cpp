// The export's files as a POSIX system keeps them: the mode bits it gives them and those it
// never takes over from the source; and a cancel heard inside a media copy, which Windows' own
// copy under Wine hears only at its start and end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <system_error>
#include <vector>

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

// A chat with a large video and another after it, exported with a number of jobs: one, where
// the caller's thread copies the video, or several, where a thread of the pool does.
class LargeMediaCancel : public ExportTest, public ::testing::WithParamInterface<std::size_t> {};

// A cancel heard while the video is copied ends its copy there, not only once it is whole, and
// leaves no part of it in the export.
TEST_P(LargeMediaCancel, ACancelDuringTheCopyEndsItAndLeavesNoPartOfTheFile) {
  const auto film = chat("Film", 7e8 + 2);
  media_message(film, "Media/film.mp4");
  message(chat("After", 7e8 + 1), {{"ZTEXT", "later"}});
  // Sparse, so that it takes no room in the source: copying its two gibibytes of zeros takes
  // far longer than the caller's thread takes to hear the cancel and stop the others.
  testing::write_text(src_ / "Message/Media/film.mp4", "");
  fs::resize_file(src_ / "Message/Media/film.mp4", std::uintmax_t{2} << 30);
  // Trips once a part of the video lies in the export under its temporary name.
  bool during_copy = false;
  const CancelCheck cancel = [&] {
    for (const fs::path& file : files_under(out_)) {
      std::error_code ec;
      if (file.filename().string().starts_with("film.mp4.talvex-partial-") &&
          fs::file_size(file, ec) > 0 && !ec)
        during_copy = true;
    }
    return during_copy;
  };
  ExportOptions opts;
  opts.jobs = GetParam();
  EXPECT_THROW(run(opts, cancel), ExportCancelled);
  EXPECT_TRUE(during_copy);
  for (const fs::path& file : files_under(out_))
    EXPECT_EQ(file.filename().string().find("film.mp4"), std::string::npos) << file;
}

INSTANTIATE_TEST_SUITE_P(Jobs, LargeMediaCancel, ::testing::Values(std::size_t{1}, std::size_t{4}));

}  // namespace
}  // namespace talvex
