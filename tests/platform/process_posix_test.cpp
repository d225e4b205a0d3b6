#include "platform/process.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace talvex {
namespace {

TEST(RunAndWait, GivesTheExitStatusAndRunsNoShellOfItsOwn) {
  testing::TempDir dir;
  EXPECT_EQ(run_and_wait({"/bin/sh", "-c", "exit 3"}, 60), 3);
  // The arguments reach the program as they are: no shell splits or expands them.
  const std::string target = (dir / "a b; touch $HOME").string();
  EXPECT_EQ(run_and_wait({"/bin/sh", "-c", "echo x > \"$0\"", target}, 60), 0);
  EXPECT_EQ(testing::read_text(target), "x\n");
  EXPECT_EQ(run_and_wait({(dir / "no-such-program").string()}, 60), std::nullopt);
  EXPECT_EQ(run_and_wait({}, 60), std::nullopt);
}

TEST(RunAndWait, KillsAProgramStillRunningAtItsLimit) {
  EXPECT_EQ(run_and_wait({"/bin/sh", "-c", "sleep 60"}, 0.2), std::nullopt);
}

}  // namespace
}  // namespace talvex
