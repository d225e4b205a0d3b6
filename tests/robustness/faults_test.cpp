// A command-line export killed midway, which allows no cleanup, and the export after it. The
// faults that only POSIX can make (signals, a full file system, a folder another user may not
// write to) are in faults_posix_test.cpp.
#include <gtest/gtest.h>

#include "robustness/faults_fixture.h"

namespace talvex::faults_test {
namespace {

TEST_F(Faults, AnExportAfterAKilledOneIsComplete) {
  big_store();
  const fs::path out = dir_ / "out";
  RunResult killed = export_to(out, testing::KILL_SIGNAL, "Exporting 30 chats");
  ASSERT_EQ(killed.status, 128 + testing::KILL_SIGNAL);
  // Nothing can clean up after a kill: its working folder stays behind.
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

}  // namespace
}  // namespace talvex::faults_test
