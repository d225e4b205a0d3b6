#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

TEST(RunAndWait, GivesTheExitStatusOfAWindowsProgram) {
  testing::TempDir dir;
  EXPECT_EQ(run_and_wait({TALVEX_HANGING_PARENT, "exit", "3"}, 60), 3);
  EXPECT_EQ(run_and_wait({(dir / "no-such-program.exe").string()}, 60), std::nullopt);
}

// The limit ends the program and the child it started, which would otherwise hang on.
TEST(RunAndWait, KillsTheProgramAndItsChildrenAtItsLimit) {
  testing::TempDir dir;
  const std::string pid_file = (dir / "child.pid").string();
  EXPECT_EQ(run_and_wait({TALVEX_HANGING_PARENT, "parent", pid_file}, 10), std::nullopt);
  const std::string pid = testing::read_text(pid_file);
  ASSERT_FALSE(pid.empty()) << "the stand-in started no child within its limit";
  HANDLE child =
      OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(std::stoul(pid)));
  // A process id that no longer opens belongs to a process that has ended.
  if (child) {
    const bool ended = WaitForSingleObject(child, 60000) == WAIT_OBJECT_0;
    EXPECT_TRUE(ended) << "the child still runs";
    if (!ended) TerminateProcess(child, 1);
    CloseHandle(child);
  }
}

}  // namespace
}  // namespace talvex
