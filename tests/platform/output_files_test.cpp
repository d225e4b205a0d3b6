/*
 * Checks that output shows under its final name only once it is committed, and that an abandoned
 * write leaves nothing behind. The tests write through a guard object in a fresh temporary folder,
 * then read the folder back after a commit or after the guard has ended. Counting the folder's
 * entries catches a leftover temporary file that reading the final file would miss.
 */
#include "platform/output_files.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::TempDir;

TEST(PartialPath, NamesATemporaryFileBesideTheFinalOneAndRenamesItOnCommit) {
  TempDir dir;
  testing::write_text(dir / "page.html", "the old one");
  {
    PartialPath partial(dir / "page.html");
    EXPECT_EQ(partial.path().parent_path(), dir.path());
    EXPECT_TRUE(partial.path().filename().string().starts_with("page.html.talvex-partial-"));
    testing::write_text(partial.path(), "the new one");
    // Until the commit a reader still gets the whole old page, since the new text sits under
    // another name.
    EXPECT_EQ(testing::read_text(dir / "page.html"), "the old one");
    partial.commit();
  }
  EXPECT_EQ(testing::read_text(dir / "page.html"), "the new one");
  EXPECT_EQ(testing::entries_in(dir.path()), 1u);
}

TEST(PartialPath, DeletesWhatWasWrittenWhenItEndsUncommitted) {
  TempDir dir;
  {
    PartialPath partial(dir / "IMG.jpg");
    testing::write_text(partial.path(), "half a picture");
  }
  EXPECT_EQ(testing::entries_in(dir.path()), 0u);
  { PartialPath nothing_written(dir / "IMG.jpg"); }
  // A guard whose path was never written must end quietly, with no file to delete.
  EXPECT_EQ(testing::entries_in(dir.path()), 0u);
}

// What was written before and after an appended file stays in its place around it, whether the
// file is large, empty or small, and its line feeds become the file's line breaks.
TEST(PendingTextFile, AppendsAFileBetweenTheWritesAroundIt) {
  TempDir dir;
  std::string large;
  // Numbered lines make a lost, repeated or swapped piece show up in the comparison.
  for (int i = 0; large.size() < 300000; ++i) large += "line " + std::to_string(i) + "\n";
  testing::write_text(dir / "large", large);
  testing::write_text(dir / "empty", "");
  // With no line feed at its end, this file must join its neighbours directly: "middle" and "x"
  // become "middlex".
  testing::write_text(dir / "small", "x\ny");
  for (const std::string_view line_break : {std::string_view("\n"), std::string_view("\r\n")}) {
    const fs::path out = dir / ("out" + std::to_string(line_break.size()) + ".txt");
    {
      PendingTextFile file(out, line_break);
      file.write("head\n");
      file.append_file(dir / "large");
      file.write("middle");
      file.append_file(dir / "empty");
      file.append_file(dir / "small");
      file.write("\ntail");
      EXPECT_FALSE(fs::exists(out));
      file.commit();
    }
    std::string expected = "head\n" + large + "middlex\ny\ntail";
    if (line_break != "\n") {
      std::string converted;
      for (char c : expected) converted += c == '\n' ? std::string(line_break) : std::string(1, c);
      expected = converted;
    }
    EXPECT_EQ(testing::read_text(out), expected) << line_break.size();
  }
  PendingTextFile file(dir / "other.txt");
  try {
    file.append_file(dir / "missing");
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
  }
}

TEST(PendingTextFile, WritesPiecesWithTheSystemsLineBreaksAndAppearsOnlyOnCommit) {
  TempDir dir;
  // The optional lets the test end a guard at a chosen point: emplace destroys the committed one,
  // whose file must survive, and reset drops the uncommitted one.
  std::optional<PendingTextFile> file(std::in_place, dir / "a.txt");
  file->write("one\ntwo");
  file->write("\nthree\n");
  EXPECT_FALSE(fs::exists(dir / "a.txt"));
  file->commit();
  const std::string lf = std::string(TEXT_LINE_BREAK);
  EXPECT_EQ(testing::read_text(dir / "a.txt"), "one" + lf + "two" + lf + "three" + lf);

  file.emplace(dir / "b.txt");
  file->write("never finished");
  file.reset();
  EXPECT_FALSE(fs::exists(dir / "b.txt"));
  EXPECT_EQ(testing::entries_in(dir.path()), 1u);

  write_whole_text_file(dir / "c.txt", "whole\n");
  // A carriage return already in the text is kept, and the page's line break leaves line feeds as
  // they are.
  write_whole_text_file(dir / "d.html", "a\r\nb\n", PAGE_LINE_BREAK);
  EXPECT_EQ(testing::read_text(dir / "d.html"), "a\r\nb\n");
  EXPECT_EQ(testing::read_text(dir / "c.txt"), "whole" + lf);
}

}  // namespace
}  // namespace talvex
