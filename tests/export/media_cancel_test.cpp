// A cancel heard in the work on a media file that is not its copy: while a same-named file is
// compared with it, and while it is decrypted from an encrypted backup. Either way the export
// ends there, leaves no part of a file behind and is marked incomplete.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "export/export.h"
#include "export/export_fixture.h"
#include "opening/open_source.h"
#include "sources/apps.h"
#include "support/encrypted_backup_builder.h"
#include "support/ios_schema_builder.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using namespace export_test;

bool any_named(const fs::path& root, const std::string& start) {
  for (const fs::path& file : files_under(root))
    if (file.filename().string().starts_with(start)) return true;
  return false;
}

// A file of `size` zero bytes (sparse where the file system can), its last byte `last`.
void zeros_ending_in(const fs::path& file, std::uintmax_t size, char last) {
  testing::write_text(file, "");
  fs::resize_file(file, size);
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(size - 1));
  out.put(last);
  ASSERT_TRUE(out.good()) << file;
}

// The folder a cancelled run says it left, checked to be marked incomplete.
void expect_marked_incomplete(const ExportCancelled& e) {
  EXPECT_TRUE(e.folder().filename().string().ends_with(INCOMPLETE_SUFFIX)) << e.folder();
  EXPECT_NE(testing::read_text(e.folder() / INCOMPLETE_NOTE).find("it was cancelled"),
            std::string::npos);
}

// Two videos of one name and size from two folders: the second is compared with the first, read
// whole, before it is known to need a copy of its own. A cancel answered once the first is in
// the export is heard in that comparison, before the second's copy begins.
TEST_F(ExportTest, ACancelWhileASameNamedFileIsComparedEndsTheRunBeforeItsCopy) {
  const auto film = chat("Film", 7e8 + 2);
  media_message(film, "Media/a/film.mp4");
  media_message(film, "Media/b/film.mp4");
  message(chat("After", 7e8 + 1), {{"ZTEXT", "later"}});
  constexpr std::uintmax_t SIZE = std::uintmax_t{16} << 20;
  zeros_ending_in(src_ / "Message/Media/a/film.mp4", SIZE, 'a');
  zeros_ending_in(src_ / "Message/Media/b/film.mp4", SIZE, 'b');
  int heard = 0;
  bool copy_begun = false;
  const CancelCheck cancel = [&] {
    bool first_in = false;
    for (const fs::path& file : files_under(out_)) first_in |= file.filename() == "film.mp4";
    if (!first_in) return false;
    if (++heard == 1) copy_begun = any_named(out_, "film (2)");
    return true;
  };
  try {
    run({}, cancel);
    ADD_FAILURE() << "not cancelled";
  } catch (const ExportCancelled& e) {
    expect_marked_incomplete(e);
  }
  EXPECT_GE(heard, 1);
  EXPECT_FALSE(copy_begun);
  EXPECT_FALSE(any_named(out_, "film (2)"));
}

// A chat with a large video in an encrypted backup and another chat after it, exported with a
// number of jobs: one, where the caller's thread decrypts the video, or several, where a thread
// of the pool does.
class EncryptedMediaCancel : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    const std::string domain = app_domain("whatsapp");
    {
      testing::IosStoreBuilder store(dir_ / "scratch" / "ChatStorage.sqlite");
      const std::int64_t film = store.add_chat({{"ZCONTACTJID", "447700900001@s.whatsapp.net"},
                                                {"ZPARTNERNAME", "Film"},
                                                {"ZLASTMESSAGEDATE", 7e8 + 2}});
      store.add_photo(film, 7e8, "Media/film.mp4");
      const std::int64_t after = store.add_chat({{"ZCONTACTJID", "447700900002@s.whatsapp.net"},
                                                 {"ZPARTNERNAME", "After"},
                                                 {"ZLASTMESSAGEDATE", 7e8 + 1}});
      store.add_message({{"ZCHATSESSION", after}, {"ZMESSAGEDATE", 7e8}, {"ZTEXT", "later"}});
    }
    testing::write_encrypted_backup(
        dir_ / "backup", {},
        {{.domain = domain,
          .relative_path = "ChatStorage.sqlite",
          .contents = testing::read_text(dir_ / "scratch" / "ChatStorage.sqlite")},
         {.domain = domain, .relative_path = "Message/Media/film.mp4", .contents = "small"}});
    // The stored video grows to two gibibytes of ciphertext, sparse so that it takes no room:
    // the decryption does not check what it decrypts, and decrypting it whole takes far longer
    // than hearing the cancel.
    const std::string id = testing::backup_file_id(domain, "Message/Media/film.mp4");
    const fs::path stored = dir_ / "backup" / id.substr(0, 2) / id;
    ASSERT_TRUE(fs::exists(stored));
    fs::resize_file(stored, std::uintmax_t{2} << 30);
  }

  testing::TempDir dir_;
  fs::path work_ = dir_ / "work";
  fs::path out_ = dir_ / "out";
};

// A cancel heard while the video is decrypted ends the decryption there, not once it is whole,
// and leaves no part of it in the working folder or the export.
TEST_P(EncryptedMediaCancel, ACancelDuringTheDecryptionEndsItAndLeavesNoPartOfTheFile) {
  Source source;
  source.kind = SourceKind::backup;
  source.path = dir_ / "backup";
  source.encrypted = true;
  source.app = "whatsapp";
  fs::create_directories(work_);
  WhatsAppData data = open_source(source, std::string("secret"), work_, {});
  const std::unique_ptr<ChatReader> reader = open_reader(data);
  // Trips once a part of the video lies decrypted under its temporary name.
  bool during_decryption = false;
  const CancelCheck cancel = [&] {
    for (const fs::path& file : files_under(work_)) {
      std::error_code ec;
      if (file.filename() == "film.mp4.talvex-partial" && fs::file_size(file, ec) > 0 && !ec)
        during_decryption = true;
    }
    return during_decryption;
  };
  ExportOptions opts;
  opts.out_dir = out_;
  opts.jobs = GetParam();
  try {
    export_chats(*reader, reader->chats(), opts, "Backup", {}, cancel);
    ADD_FAILURE() << "not cancelled";
  } catch (const ExportCancelled& e) {
    expect_marked_incomplete(e);
  }
  EXPECT_TRUE(during_decryption);
  EXPECT_FALSE(any_named(work_ / "Message", "film.mp4"));
  EXPECT_FALSE(any_named(out_, "film.mp4"));
}

INSTANTIATE_TEST_SUITE_P(Jobs, EncryptedMediaCancel,
                         ::testing::Values(std::size_t{1}, std::size_t{4}));

}  // namespace
}  // namespace talvex
