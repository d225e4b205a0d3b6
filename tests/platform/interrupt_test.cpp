#include "platform/interrupt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "interrupt_test.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The death test's child runs the test again from its start in a new process, so the folder
// it guards comes to it through the environment rather than from a TempDir of its own.
constexpr const char FOLDER_VARIABLE[] = "TALVEX_INTERRUPT_TEST_FOLDER";

TEST(InterruptCleanupDeathTest, RemovesTheFolderAndEndsWithTheInterruptStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::let_interrupts_pass_the_runner();
  const char* given = std::getenv(FOLDER_VARIABLE);
  std::optional<TempDir> dir;
  if (!given || !*given) dir.emplace();
  const fs::path folder = dir ? *dir / "work" : fs::path(given);
  if (dir) testing::set_environment_variable(FOLDER_VARIABLE, folder.string());
  EXPECT_EXIT(
      {
        fs::create_directories(folder / "inner");
        testing::write_text(folder / "inner" / "data", "x");
        InterruptCleanup cleanup(folder);
        testing::interrupt_self();
        std::this_thread::sleep_for(std::chrono::seconds(10));
      },
      ::testing::ExitedWithCode(130), "Interrupted\\.");
  testing::set_environment_variable(FOLDER_VARIABLE, "");
  EXPECT_TRUE(fs::exists(folder.parent_path()));
  EXPECT_FALSE(fs::exists(folder));
}

// Stopping gently, the interrupt only asks: the folder stays and the program goes on, to end
// the guard itself.
TEST(InterruptCleanup, StoppingGentlyAnInterruptOnlyAsksTheProgramToStop) {
  testing::let_interrupts_pass_the_runner();
  TempDir dir;
  const fs::path folder = dir / "work";
  fs::create_directories(folder);
  {
    InterruptCleanup cleanup(folder);
    cleanup.stop_gently();
    EXPECT_EQ(cleanup.stopped_by(), 0);
    testing::interrupt_self();
    // Bounded by the grace time, after which the process would have ended.
    while (cleanup.stopped_by() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(cleanup.stopped_by(), 130);
    EXPECT_TRUE(fs::exists(folder));
  }
  EXPECT_TRUE(fs::exists(folder));
}

}  // namespace
}  // namespace talvex
