#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <optional>
#include <set>
#include <thread>

#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::TempDir;

TEST(CopyFileWithTimes, KeepsContentsAndModificationTimeButNotTheMode) {
  TempDir dir;
  testing::write_text(dir / "a.bin", std::string("\0abc\xff", 5));
  // Read-only is all Windows shows of permissions; the copy must still be an ordinary file.
  fs::permissions(dir / "a.bin", fs::perms::owner_read | fs::perms::owner_exec);
  testing::set_mtime(dir / "a.bin", 1700000000);
  copy_file_with_times(dir / "a.bin", dir / "b.bin");
  EXPECT_EQ(testing::read_text(dir / "b.bin"), std::string("\0abc\xff", 5));
  EXPECT_EQ(fs::last_write_time(dir / "b.bin"), fs::last_write_time(dir / "a.bin"));
  EXPECT_EQ(std::chrono::file_clock::to_sys(fs::last_write_time(dir / "b.bin")),
            std::chrono::sys_seconds(std::chrono::seconds(1700000000)));
  EXPECT_NE(fs::status(dir / "b.bin").permissions() & fs::perms::owner_write, fs::perms::none);
}

// Bytes that differ at every position of a piece, so that a piece written at the wrong place or
// twice shows.
std::string numbered_bytes(std::uintmax_t size) {
  std::string bytes(size, '\0');
  std::mt19937_64 numbers(size);
  for (std::size_t at = 0; at < bytes.size(); at += 8) {
    const std::uint64_t n = numbers();
    std::memcpy(bytes.data() + at, &n, std::min<std::size_t>(8, bytes.size() - at));
  }
  return bytes;
}

// Files around the size from which a copy goes in pieces side by side, and a large file added
// to the end of another, which must keep what that file held.
TEST(CopyFileWithTimes, CopiesLargeFilesWholeAndAppendsThemAfterWhatIsThere) {
  TempDir dir;
  for (const std::uintmax_t size :
       {LARGE_COPY_BYTES - 1, LARGE_COPY_BYTES, LARGE_COPY_BYTES + (std::uintmax_t{9} << 20) + 4093}) {
    SCOPED_TRACE(size);
    const std::string bytes = numbered_bytes(size);
    testing::write_text(dir / "big.bin", bytes);
    testing::set_mtime(dir / "big.bin", 1700000000);
    copy_file_with_times(dir / "big.bin", dir / "copy.bin");
    EXPECT_TRUE(testing::read_text(dir / "copy.bin") == bytes);
    EXPECT_EQ(testing::mtime_seconds(dir / "copy.bin"), 1700000000);
    testing::write_text(dir / "joined.bin", "head\n");
    append_file_contents(dir / "big.bin", dir / "joined.bin");
    EXPECT_TRUE(testing::read_text(dir / "joined.bin") == "head\n" + bytes);
    // From a byte on, and from past the end, which adds nothing.
    testing::write_text(dir / "tail.bin", "head\n");
    append_file_contents(dir / "big.bin", dir / "tail.bin", 4093);
    append_file_contents(dir / "big.bin", dir / "tail.bin", size + 1);
    EXPECT_TRUE(testing::read_text(dir / "tail.bin") == "head\n" + bytes.substr(4093));
  }
}

// Ranges of several files copied into one on threads of their own, in another order than
// theirs and past its current end: every byte lands at its place, sizes that are no whole
// number of the copies' blocks included.
TEST(CopyRangeInto, ThreadsCopyingRangesIntoOneFileMakeItWhole) {
  TempDir dir;
  const std::string head = "preamble\n";
  std::vector<std::string> parts;
  std::string whole = head;
  for (const std::uintmax_t size : {std::uintmax_t{0}, std::uintmax_t{1}, std::uintmax_t{65537},
                                    std::uintmax_t{3} << 20, std::uintmax_t{4093}}) {
    parts.push_back(numbered_bytes(size + 7));
    testing::write_text(dir / ("part" + std::to_string(parts.size())), parts.back());
    whole += parts.back().substr(7);
  }
  testing::write_text(dir / "all", head);
  std::vector<std::uintmax_t> at{head.size()};
  for (const std::string& part : parts) at.push_back(at.back() + part.size() - 7);
  std::vector<std::thread> threads;
  // The last part first, so that the file grows past ranges not yet written.
  for (std::size_t i = parts.size(); i-- > 0;) {
    threads.emplace_back([&, i] {
      copy_range_into(dir / ("part" + std::to_string(i + 1)), 7, at[i + 1] - at[i], dir / "all",
                      at[i]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(testing::read_text(dir / "all") == whole);
}

// A source shorter than the range asked, a missing source and a missing target: each a failure
// naming its file, never a copy that passes for whole.
TEST(CopyRangeInto, AShortOrMissingFileIsAnErrorNamingIt) {
  TempDir dir;
  testing::write_text(dir / "short", numbered_bytes(70000));
  testing::write_text(dir / "all", "head");
  const struct {
    const char* from;
    std::uintmax_t skip, size;
    const char* to;
    const char* named;
  } CASES[] = {
      {"short", 0, 70001, "all", "short"},
      {"short", 10, 69991, "all", "short"},
      {"absent", 0, 1, "all", "absent"},
      {"short", 0, 10, "gone", "gone"},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.named);
    try {
      copy_range_into(dir / c.from, c.skip, c.size, dir / c.to, 4);
      FAIL() << "no error";
    } catch (const std::system_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }
  EXPECT_FALSE(fs::exists(dir / "gone"));
}

TEST(CopyFileWithTimes, NamesTheMissingFileInItsError) {
  TempDir dir;
  try {
    copy_file_with_times(dir / "absent", dir / "b");
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("absent"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(dir / "b"));
}

// A stop check that answers true from its `stop_at`-th ask on (never when 0), counting asks.
struct CountingStop {
  int stop_at = 0;
  int asks = 0;
  CancelCheck check() {
    return [this] { return ++asks == stop_at || (stop_at > 0 && asks > stop_at); };
  }
};

// Stopped at its first ask, partway and at its last, a copy ends at that very ask, leaves
// nothing under the copy's name (not even the file it was replacing) and says it was stopped,
// which is no failure of the source.
TEST(CopyFileWithTimes, AskedToStopItEndsAtThatAskAndLeavesNothingUnderTheCopysName) {
  // A small file, and one large enough to be copied in pieces on several threads.
  for (const std::size_t size :
       {COPY_STOP_BLOCK * 7 / 2, std::size_t{LARGE_COPY_BYTES} + COPY_STOP_BLOCK * 3 / 2}) {
    SCOPED_TRACE(size);
    TempDir dir;
    std::string contents(size, '\0');
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 31 % 251);
    testing::write_text(dir / "source.db", contents);
    testing::set_mtime(dir / "source.db", 1700000000);
    // Windows' copy takes a read-only attribute along, which keeps the file from being deleted.
    fs::permissions(dir / "source.db", fs::perms::owner_read);

    CountingStop whole;
    copy_file_with_times(dir / "source.db", dir / "whole.db", FileAccess::owner_only,
                         whole.check());
    ASSERT_EQ(testing::read_text(dir / "whole.db"), contents);
    EXPECT_EQ(fs::last_write_time(dir / "whole.db"), fs::last_write_time(dir / "source.db"));
    // At the start and at the end at least; between the blocks too where the system calls back
    // (file_copy_posix_test.cpp).
    ASSERT_GE(whole.asks, 2);

    // How many blocks the asking thread takes of a copy in pieces depends on the threads' turns,
    // so its last ask is known only for the small file; the second ask is the first block's (or,
    // had the other thread taken every piece, the end's) for both.
    const bool in_pieces = size >= LARGE_COPY_BYTES;
    for (int stop_at : in_pieces ? std::set<int>{1, 2} : std::set<int>{1, 2, whole.asks}) {
      const fs::path copy = dir / ("copy-" + std::to_string(stop_at) + ".db");
      testing::write_text(copy, "an older copy");
      CountingStop stop{stop_at};
      EXPECT_THROW(
          copy_file_with_times(dir / "source.db", copy, FileAccess::owner_only, stop.check()),
          Stopped)
          << "stopped at ask " << stop_at;
      EXPECT_EQ(stop.asks, stop_at) << "it went on after the stop";
      EXPECT_FALSE(fs::exists(copy)) << "stopped at ask " << stop_at;
    }
    EXPECT_EQ(testing::read_text(dir / "source.db"), contents);
  }
}

TEST(WorkFolder, IsPrivateAndGoneAfterItsOwnerEnds) {
  fs::path seen;
  {
    WorkFolder work;
    seen = work.path();
    EXPECT_EQ(seen.filename().string().rfind("talvex-", 0), 0u);
    testing::write_text(seen / "sub" / "f", "x");
    // A read-only file inside must not keep the folder from going.
    fs::permissions(seen / "sub" / "f", fs::perms::owner_read);
    // Windows keeps the folder private with its access list, which the permission bits do not
    // show.
    if (!is_win(current_platform())) {
      EXPECT_EQ(fs::status(seen).permissions() & fs::perms::all, fs::perms::owner_all);
    }
  }
  EXPECT_FALSE(fs::exists(seen));
}

TEST(PendingFile, AppearsUnderItsNameOnlyWhenCommitted) {
  TempDir dir;
  testing::write_text(dir / "db", "old");
  {
    PendingFile unfinished(dir / "db");
    unfinished.write("half", 4);
  }
  EXPECT_EQ(testing::read_text(dir / "db"), "old");
  {
    PendingFile file(dir / "db");
    file.write("new ", 4);
    file.write("data", 4);
    EXPECT_EQ(testing::read_text(dir / "db"), "old");
    file.commit();
  }
  EXPECT_EQ(testing::read_text(dir / "db"), "new data");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  try {
    PendingFile nowhere(dir / "missing" / "db");
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot create"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
  }
}

TEST(FitName, CutsTheHeadAtACharacterBoundarySoThatTheWholeFitsAFileName) {
  const std::string emoji = "\xF0\x9F\x8F\xA1";  // four bytes
  struct Case {
    std::string head, tail, expected;
  };
  const std::vector<Case> cases = {
      {"IMG", ".jpg", "IMG.jpg"},
      {std::string(255, 'a'), ".jpg", std::string(251, 'a') + ".jpg"},
      {std::string(250, 'a'), " (2).jpg", std::string(247, 'a') + " (2).jpg"},
      // 63 emoji are 252 bytes: 62 fit before a 4-byte tail, the 63rd would be cut in half.
      {[&] { std::string s; for (int i = 0; i < 63; ++i) s += emoji; return s; }(), " (2)",
       [&] { std::string s; for (int i = 0; i < 62; ++i) s += emoji; return s + " (2)"; }()},
      {"x", std::string(300, 't'), std::string(300, 't')},
  };
  for (const Case& c : cases) {
    const std::string fitted = fit_name(c.head, c.tail);
    EXPECT_EQ(fitted, c.expected) << c.head.size() << "+" << c.tail.size();
    EXPECT_TRUE(fitted.size() <= NAME_MAX_BYTES || c.tail.size() > NAME_MAX_BYTES);
  }
}

TEST(PendingFile, WritesAFileWhoseNameIsAsLongAsAFileNameMayBe) {
  TempDir dir;
  const fs::path longest = dir / (std::string(251, 'n') + ".txt");
  EXPECT_LE(partial_path(longest).filename().string().size(), NAME_MAX_BYTES);
  PendingFile file(longest);
  file.write("x", 1);
  file.commit();
  EXPECT_EQ(testing::read_text(longest), "x");
}

TEST(WriteTextFile, UsesTheSystemsLineBreaks) {
  TempDir dir;
  write_text_file(dir / "t.txt", "a\nb\n\n\xd8\xb9");
  EXPECT_EQ(testing::read_text(dir / "t.txt"),
            is_win(current_platform()) ? "a\r\nb\r\n\r\n\xd8\xb9" : "a\nb\n\n\xd8\xb9");
  EXPECT_THROW(write_text_file(dir / "missing" / "t.txt", "x"), std::system_error);
}

TEST(StartDetached, StartsProgramsFromThePathAndReportsMissingOnes) {
  TempDir dir;
  fs::path marker = dir / "started";
  std::vector<std::string> command =
      is_win(current_platform())
          // cmd parses its own command line: the quotes around the whole command are its.
          ? std::vector<std::string>{"cmd.exe", "/c", "echo x>" + marker.string()}
          : std::vector<std::string>{"sh", "-c", "echo x > \"$0\"", marker.string()};
  ASSERT_TRUE(start_detached(command));
  for (int i = 0; i < 200 && !fs::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_FALSE(start_detached({"talvex-no-such-program"}));
  EXPECT_FALSE(start_detached({}));
}

TEST(WindowsCommandLine, QuotesSoThatTheRuntimeParsesTheSameArguments) {
  struct Case {
    std::vector<std::wstring> argv;
    std::wstring line;
  };
  const Case cases[] = {
      {{L"msedge.exe", L"--app=http://127.0.0.1:5000/?t=x"},
       L"msedge.exe --app=http://127.0.0.1:5000/?t=x"},
      {{L"C:\\Program Files\\Edge\\msedge.exe", L"--user-data-dir=C:\\Users\\A B\\"},
       L"\"C:\\Program Files\\Edge\\msedge.exe\" \"--user-data-dir=C:\\Users\\A B\\\\\""},
      {{L"x", L""}, L"x \"\""},
      {{L"x", L"say \"hi\""}, L"x \"say \\\"hi\\\"\""},
      {{L"x", L"a\\\\\"b"}, L"x \"a\\\\\\\\\\\"b\""},
      {{L"x", L"C:\\a\\b"}, L"x C:\\a\\b"},
  };
  for (const Case& c : cases) EXPECT_EQ(windows_command_line(c.argv), c.line);
}

// Past 260 characters, where Windows' old path limit and MinGW's folder listing stop; a
// read-only file inside, which Windows will not delete as it is; a file beside the tree, which
// must stay.
TEST(RemoveTree, DeletesATreeDeeperThanTheOldPathLimitAndNothingBesideIt) {
  TempDir dir;
  fs::path deep = dir.path() / "tree";
  while (deep.native().size() < 320) deep /= "a folder with blanks in its name";
  testing::write_text(deep / "deepest.txt", "x");
  testing::write_text(dir.path() / "tree" / "read-only.txt", "x");
  fs::permissions(dir.path() / "tree" / "read-only.txt", fs::perms::owner_read,
                  fs::perm_options::replace);
  testing::write_text(dir.path() / "beside.txt", "kept");
  ASSERT_TRUE(is_file(deep / "deepest.txt"));

  remove_tree(dir.path() / "tree");
  EXPECT_FALSE(fs::exists(dir.path() / "tree"));
  EXPECT_EQ(read_file(dir.path() / "beside.txt").value_or(""), "kept");
}

TEST(Platform, ReadsVariablesOnlyWhenSetAndNotEmpty) {
  Platform p;
  p.environment = {{"A", ""}, {"B", "x"}};
  EXPECT_EQ(p.env("A"), std::optional<std::string>(""));
  EXPECT_EQ(p.env_nonempty("A"), std::nullopt);
  EXPECT_EQ(p.env_nonempty("B"), std::optional<std::string>("x"));
  EXPECT_EQ(p.env("C"), std::nullopt);
}

TEST(Platform, WindowsVariableNamesIgnoreCase) {
  Platform p;
  p.environment = {{"ProgramFiles", "C:\\Program Files"}};
  EXPECT_EQ(p.env("PROGRAMFILES"), std::nullopt);
  p.system = System::windows;
  EXPECT_EQ(p.env("PROGRAMFILES"), std::optional<std::string>("C:\\Program Files"));
  EXPECT_EQ(p.env("ProgramFile"), std::nullopt);
}

TEST(DateTime, FormatsWithEnglishNamesAndKeepsFractions) {
  auto dt = DateTime::utc_from_unix(1709647620.25);  // 2024-03-05 14:07:00.25 UTC
  ASSERT_TRUE(dt);
  EXPECT_EQ(dt->format("%A, %d %B %Y %H:%M:%S"), "Tuesday, 05 March 2024 14:07:00");
  EXPECT_EQ(dt->microsecond, 250000);
  EXPECT_EQ((DateTime{5, 1, 2, 3, 4, 5, 0}).format("%Y-%m-%d %H:%M:%S %%"), "0005-01-02 03:04:05 %");
  EXPECT_EQ((DateTime{9999, 12, 31, 23, 59, 59, 0}).format("%Y%m%d%H%M%S"), "99991231235959");
  EXPECT_FALSE(DateTime::utc_from_unix(1e20));
  EXPECT_FALSE(DateTime::utc_from_unix(std::nan("")));
}

}  // namespace
}  // namespace talvex
