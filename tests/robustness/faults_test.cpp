// Faults in the middle of a command-line export: an interrupt, a termination request, a kill that
// allows no cleanup and the export after it. Those that only POSIX can make (a full file system, a
// folder another user may not write to) are in faults_posix_test.cpp.
#include <gtest/gtest.h>
#include <signal.h>

#include "robustness/faults_fixture.h"

namespace talvex::faults_test {
namespace {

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
