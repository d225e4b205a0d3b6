#include "platform/write_behind.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::TempDir;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Text that shows where each piece went: "<tag>:<n>;" up to `bytes`.
std::string pieces(const std::string& tag, std::size_t bytes) {
  std::string text;
  for (int n = 0; text.size() < bytes; ++n) text += tag + ":" + std::to_string(n) + ";";
  return text;
}

// Both folders hold page.html and messages.csv and nothing else, each of more than `at_least`
// bytes and the same in both.
void expect_same_pages(const fs::path& direct_dir, const fs::path& behind_dir,
                       std::size_t at_least) {
  const std::set<std::string> finals = {"page.html", "messages.csv"};
  ASSERT_EQ(names_in(direct_dir), finals);
  EXPECT_EQ(names_in(behind_dir), finals);
  for (const std::string& name : finals) {
    const std::string direct = testing::read_text(direct_dir / name);
    EXPECT_GT(direct.size(), at_least) << name;
    EXPECT_TRUE(direct == testing::read_text(behind_dir / name)) << name;
  }
}

TEST(WriteBehind, DoesItsWorkInTheOrderGivenWhateverTheCap) {
  for (std::size_t cap : {std::size_t{1}, std::size_t{100}, WriteBehind::DEFAULT_CAP}) {
    std::vector<int> done;  // touched only by the writer's thread until finish()
    WriteBehind behind(cap);
    for (int i = 0; i < 500; ++i) behind.queue(static_cast<std::size_t>(i % 7), [&done, i] { done.push_back(i); });
    behind.finish();
    ASSERT_EQ(done.size(), 500u) << cap;
    for (int i = 0; i < 500; ++i) ASSERT_EQ(done[i], i) << cap;
  }
}

// Files written through it, interleaved and with a copy from a file whose owner is gone before
// the copy is made, hold what the same calls write directly.
TEST(WriteBehind, WritesFilesAsTheirOwnThreadWouldHave) {
  TempDir direct_dir, behind_dir;
  const std::string a = pieces("a", 1 << 20), b = pieces("b", 3 << 19), body = pieces("body", 700000);
  auto write_all = [&](const fs::path& dir, WriteBehind* behind) {
    PendingFile page(dir / "page.html", FileAccess::everyone_reads, behind);
    PendingFile csv(dir / "messages.csv", FileAccess::everyone_reads, behind);
    {
      auto part = std::make_unique<PendingFile>(dir / "page-1.html", FileAccess::everyone_reads,
                                                behind);
      for (std::size_t at = 0; at < a.size(); at += 70000) {
        page.write(a.data() + at, std::min<std::size_t>(70000, a.size() - at));
        csv.write(b.data() + at / 2, std::min<std::size_t>(35000, b.size() - at / 2));
        part->write(body.data() + at / 2, std::min<std::size_t>(35000, body.size() - at / 2));
      }
      part->flush();
      page.append_file(part->temp_path(), part->holder());
    }  // the part's owner goes; the copy must still find it
    page.write("end", 3);
    page.commit();
    csv.commit();
  };
  write_all(direct_dir.path(), nullptr);
  {
    WriteBehind behind(1 << 18);
    write_all(behind_dir.path(), &behind);
    behind.finish();
  }
  expect_same_pages(direct_dir.path(), behind_dir.path(), 500000);
}

// Writes and handed buffers of every size about a piece's, to two files in turn, and a file
// closed once written and then copied into one of them: the bytes are those of the same calls
// without a WriteBehind.
TEST(WriteBehind, KeepsTheBytesOfWritesOfEverySizeAboutAPiece) {
  const std::size_t piece = PENDING_PIECE;
  const std::vector<std::size_t> sizes = {1,         piece / 8 - 1, piece / 8, piece / 4 - 1,
                                          piece / 4, piece - 1,     piece,     piece + 1,
                                          2 * piece, 3 * piece + 5, 1};
  auto write_all = [&](const fs::path& dir, WriteBehind* behind) {
    PendingFile page(dir / "page.html", FileAccess::everyone_reads, behind);
    PendingFile csv(dir / "messages.csv", FileAccess::everyone_reads, behind);
    PendingFile body(dir / "body.html", FileAccess::everyone_reads, behind);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const std::string text = pieces(std::to_string(i), sizes[i]).substr(0, sizes[i]);
      page.write(text.data(), text.size());
      std::string handed = pieces("h" + std::to_string(i), sizes[i]).substr(0, sizes[i]);
      csv.hand(handed);
      EXPECT_TRUE(handed.empty()) << i;
      body.write(text.data(), text.size() / 2);
    }
    body.close();
    page.append_file(body.temp_path(), body.holder());
    page.write("end", 3);
    page.commit();
    csv.commit();
  };
  TempDir direct_dir, behind_dir;
  write_all(direct_dir.path(), nullptr);
  {
    WriteBehind behind(piece * 3);
    write_all(behind_dir.path(), &behind);
    behind.finish();
  }
  expect_same_pages(direct_dir.path(), behind_dir.path(), 7 * piece);
}

// The rename of a finished file fails (a folder holds its name): the failure comes back to the
// giving thread, at its next call or at finish(), and so does every later call; the files after
// it are neither written under their names nor left under temporary ones.
TEST(WriteBehind, CarriesAFailureBackAndWritesNothingAfterIt) {
  TempDir dir;
  testing::write_text(dir / "taken" / "inside.txt", "a folder holds the name");
  const std::string text = pieces("x", 1 << 20);
  {
    WriteBehind behind;
    PendingFile taken(dir / "taken", FileAccess::everyone_reads, &behind);
    taken.write(text.data(), text.size());
    taken.commit();
    bool failed = false;
    try {
      for (int i = 0; i < 20; ++i) {
        PendingFile later(dir / ("later-" + std::to_string(i)), FileAccess::everyone_reads,
                          &behind);
        later.write(text.data(), text.size());
        later.commit();
      }
      behind.finish();
    } catch (const fs::filesystem_error& e) {
      failed = true;
      EXPECT_NE(std::string(e.what()).find("taken"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(failed);
    EXPECT_THROW(behind.queue(0, [] {}), fs::filesystem_error);
    EXPECT_THROW(behind.finish(), fs::filesystem_error);
  }
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"taken"});
  EXPECT_EQ(names_in(dir / "taken"), std::set<std::string>{"inside.txt"});
}

// A giver that stops (cancelled, or failing on its own side) lets the WriteBehind go with work
// still queued: what it committed is written whole, what it did not is deleted.
TEST(WriteBehind, AStoppedGiverKeepsItsCommittedFilesWholeAndLeavesNoOther) {
  TempDir dir;
  const std::string text = pieces("y", 3 << 20);
  {
    WriteBehind behind(1 << 20);
    PendingFile open(dir / "open.html", FileAccess::everyone_reads, &behind);
    for (int i = 0; i < 3; ++i) {
      PendingFile done(dir / ("done-" + std::to_string(i) + ".csv"), FileAccess::everyone_reads,
                       &behind);
      done.write(text.data(), text.size());
      done.commit();
      open.write(text.data(), text.size());
    }
  }  // no finish(): the giver stopped
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"done-0.csv", "done-1.csv", "done-2.csv"}));
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(testing::read_text(dir / ("done-" + std::to_string(i) + ".csv")) == text) << i;
}

}  // namespace
}  // namespace talvex
