/*
 * Checks how names are kept below a root folder, first as text and then on disk. The table test
 * runs contained_relative_path on names alone. The fixture's tests build a root with a file
 * outside it, and ask contained_file and contained_path about links, missing entries and folders.
 * The last test checks is_link_entry by itself.
 */
#include "platform/contained.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::TempDir;

// Forward slashes on every system let one table of expected texts serve them all.
std::optional<std::string> generic(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  return path->generic_string();
}

TEST(ContainedRelativePath, KeepsPlainNamesAndRefusesEveryWayOut) {
  // A backslash separates where the system says so; elsewhere it is part of a name.
  const std::string backslash = is_win(current_platform()) ? "U/x" : "U\\x";
  // A part that is exactly two dots is refused even where the path would stay inside, as in
  // a/../b, while ..b, c.. and three dots are ordinary names. Colons, a leading backslash and a\..
  // are refused on every system, also where a backslash does not separate. The strings with a zero
  // byte are given their length, since a plain literal would end at that byte and hide the rest.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Media/a/b.jpg", "Media/a/b.jpg"},
      {"b.jpg", "b.jpg"},
      {"Media/..b/c..", "Media/..b/c.."},
      {"./Media/x.jpg", "Media/x.jpg"},
      {"U//./x", "U/x"},
      {"U/x/", "U/x"},
      {"U\\x", backslash},
      {"...", "..."},
      {"caf\xc3\xa9/\xf0\x9f\x98\x80.jpg", "caf\xc3\xa9/\xf0\x9f\x98\x80.jpg"},
      {"", std::nullopt},
      {".", std::nullopt},
      {"./.", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"//server/share/x", std::nullopt},
      {"\\Windows\\x", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"\\\\?\\C:\\x", std::nullopt},
      {"..", std::nullopt},
      {"../x", std::nullopt},
      {"a/../b", std::nullopt},
      {"Media/../../x", std::nullopt},
      {"Media/..", std::nullopt},
      {"Media\\..\\..\\x", std::nullopt},
      {"a\\..", std::nullopt},
      {"C:\\x", std::nullopt},
      {"C:/x", std::nullopt},
      {"c:x", std::nullopt},
      {"a/b:c", std::nullopt},
      {"file.jpg:stream", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {std::string("Media/a\0/../../x", 16), std::nullopt},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(generic(contained_relative_path(name)), expected) << name;
}

// A source folder with a file and a folder inside, and a secret beside it that links point at.
class Contained : public ::testing::Test {
 protected:
  // Expected paths are built from the resolved root, so they still match if the temporary folder
  // is itself reached through a link.
  void SetUp() override {
    testing::write_text(dir_ / "root" / "Media" / "a.jpg", "inside");
    testing::write_text(dir_ / "outside" / "secret.txt", "secret");
    root_ = resolved_root(dir_ / "root");
  }

  // GTEST_SKIP returns from this helper only, so a caller has to check IsSkipped() before it goes
  // on.
  void link(const fs::path& target, const std::string& name) {
    if (!testing::make_symlink(target, dir_ / "root" / name))
      GTEST_SKIP() << "this system does not let us make links";
  }

  TempDir dir_;
  fs::path root_;
};

TEST_F(Contained, FindsFilesBelowTheRootAndNotFoldersOrMissingOnes) {
  EXPECT_EQ(contained_file(root_, "Media/a.jpg"), root_ / "Media" / "a.jpg");
  EXPECT_EQ(contained_file(root_, "Media"), std::nullopt);
  EXPECT_EQ(contained_file(root_, "Media/b.jpg"), std::nullopt);
  // The secret does exist, so the empty answer comes from the refusal and not from a missing file.
  EXPECT_EQ(contained_file(root_, "../outside/secret.txt"), std::nullopt);
  // Unlike contained_file, contained_path answers for a place that does not exist yet, here with a
  // missing folder in between.
  EXPECT_EQ(contained_path(root_, "Media/new/b.jpg"), root_ / "Media" / "new" / "b.jpg");
}

TEST_F(Contained, TreatsEveryLinkBelowTheRootAsMissing) {
  link(dir_ / "outside" / "secret.txt", "Media/file-link.jpg");
  link(dir_ / "outside", "Media/folder-link");
  link(dir_ / "outside", "Linked");
  // This link leads to a file inside the root and is still refused: being a link decides, not
  // where it points.
  link(root_ / "Media" / "a.jpg", "Media/inside-link.jpg");
  link(dir_ / "nothing", "Media/dangling.jpg");
  if (IsSkipped()) return;
  for (const char* name : {"Media/file-link.jpg", "Media/folder-link/secret.txt",
                           "Linked/secret.txt", "Media/inside-link.jpg", "Media/dangling.jpg"}) {
    EXPECT_EQ(contained_file(root_, name), std::nullopt) << name;
    EXPECT_EQ(contained_path(root_, name), std::nullopt) << name;
  }
  // Writing below a linked folder would land outside as well.
  EXPECT_EQ(contained_path(root_, "Linked/new.txt"), std::nullopt);
}

TEST_F(Contained, AcceptsARootThatIsItselfALinkAndHardLinks) {
  fs::path named = dir_ / "named-root";
  if (!testing::make_symlink(dir_ / "root", named)) GTEST_SKIP() << "no links on this system";
  // The root's own link is followed here, once, before any name is looked up; only links below the
  // root count as missing.
  fs::path root = resolved_root(named);
  EXPECT_EQ(root, root_);
  EXPECT_EQ(contained_file(root, "Media/a.jpg"), root_ / "Media" / "a.jpg");
  std::error_code ec;
  // A hard link is one more name for the same file, with no target to follow, so it passes as a
  // plain file. The error code overload lets a failure show as a test message instead of an
  // exception.
  fs::create_hard_link(root_ / "Media" / "a.jpg", root_ / "Media" / "hard.jpg", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(contained_file(root, "Media/hard.jpg"), root_ / "Media" / "hard.jpg");
}

TEST(IsLinkEntry, IsFalseForPlainEntriesAndMissingOnes) {
  TempDir dir;
  testing::write_text(dir / "f", "x");
  EXPECT_FALSE(is_link_entry(dir / "f"));
  EXPECT_FALSE(is_link_entry(dir.path()));
  EXPECT_FALSE(is_link_entry(dir / "absent"));
  if (!testing::make_symlink(dir / "f", dir / "l")) GTEST_SKIP() << "no links on this system";
  // The target gave false above, so true here shows that the entry itself is examined and not what
  // it points at.
  EXPECT_TRUE(is_link_entry(dir / "l"));
}

}  // namespace
}  // namespace talvex
