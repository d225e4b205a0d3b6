#include "window/job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/errors.h"

namespace talvex {
namespace {

// Waits until the job has ended its task (10 seconds at most).
void wait_idle(const Job& job) {
  for (int i = 0; i < 1000 && job.running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(job.running());
}

// A task that reports progress and then waits until the test lets it finish.
struct GatedTask {
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
};

TEST(Job, SnapshotAfterSuccessKeepsTheLastProgressText) {
  Job job;
  ASSERT_TRUE(job.start([&job] {
    job.progress("Reading chats …", std::nullopt);
    job.progress("Exporting 2 of 3 …", 0.5);
    return Json{{"chats", 3}};
  }));
  wait_idle(job);
  EXPECT_EQ(job.snapshot().dump(),
            R"({"running":false,"message":"Exporting 2 of 3 …","note":null,"fraction":0.5,)"
            R"("error":null,"error_note":null,"result":{"chats":3}})");
}

// The page writes keyed sentences in its own language; their English stays beside them.
TEST(Job, KeyedProgressAndErrorsReachTheSnapshotAsNotesWithTheirValues) {
  Job job;
  ASSERT_TRUE(job.start([&job]() -> Json {
    job.progress(keyed("exporting_chat", "[8/2000] Friend 8",
                       {{"n", std::int64_t{8}}, {"of", std::int64_t{2000}},
                        {"chat", std::string("Friend 8")}}),
                 0.25);
    throw UserError(keyed("wrong_password", "Wrong backup password."));
  }));
  wait_idle(job);
  const Json snapshot = job.snapshot();
  EXPECT_EQ(snapshot["message"], "[8/2000] Friend 8");
  EXPECT_EQ(snapshot["note"].dump(), R"({"key":"exporting_chat","n":8,"of":2000,"chat":"Friend 8"})");
  EXPECT_EQ(snapshot["error"], "Wrong backup password.");
  EXPECT_EQ(snapshot["error_note"], (Json{{"key", "wrong_password"}}));

  // An error without a key, a UserError or not, has its English text alone.
  for (const std::function<Json()>& task : std::vector<std::function<Json()>>{
           []() -> Json { throw UserError("Something odd."); },
           []() -> Json { throw std::runtime_error("disk full"); }}) {
    ASSERT_TRUE(job.start(task));
    wait_idle(job);
    EXPECT_TRUE(job.snapshot()["error_note"].is_null());
    EXPECT_FALSE(job.snapshot()["error"].get<std::string>().empty());
    EXPECT_TRUE(job.snapshot()["note"].is_null());
  }
}

TEST(Job, StartWhileRunningIsRefusedAndLeavesTheRunningTaskAlone) {
  Job job;
  GatedTask task;
  ASSERT_TRUE(job.start([&] {
    job.progress("Working …", 0.25);
    task.open.wait();
    return Json{{"first", true}};
  }));
  while (job.snapshot()["message"] != "Working …") std::this_thread::yield();
  bool second_ran = false;
  EXPECT_FALSE(job.start([&] {
    second_ran = true;
    return Json::object();
  }));
  Json during = job.snapshot();
  EXPECT_TRUE(during["running"].get<bool>());
  EXPECT_EQ(during["message"], "Working …");
  EXPECT_EQ(during["fraction"], 0.25);
  task.gate.set_value();
  wait_idle(job);
  EXPECT_FALSE(second_ran);
  EXPECT_EQ(job.snapshot()["result"], (Json{{"first", true}}));
}

TEST(Job, FailureStoresItsMessageOrItsTypeName) {
  struct Case {
    std::function<Json()> task;
    std::string error;
  };
  const Case cases[] = {
      {[]() -> Json { throw std::runtime_error("The backup is damaged."); },
       "The backup is damaged."},
      {[]() -> Json { throw std::runtime_error(""); }, "std::runtime_error"},
      {[]() -> Json { throw std::invalid_argument(""); }, "std::invalid_argument"},
  };
  for (const Case& c : cases) {
    Job job;
    ASSERT_TRUE(job.start(c.task));
    wait_idle(job);
    Json snapshot = job.snapshot();
    EXPECT_EQ(snapshot["error"], c.error);
    EXPECT_TRUE(snapshot["result"].is_null());
    EXPECT_FALSE(snapshot["running"].get<bool>());
  }
}

TEST(Job, AcceptedStartClearsTheLastOutcomeAndProgress) {
  Job job;
  ASSERT_TRUE(job.start([&job]() -> Json {
    job.progress("Opening …", 0.9);
    throw std::runtime_error("failed");
  }));
  wait_idle(job);
  GatedTask task;
  ASSERT_TRUE(job.start([&] {
    task.open.wait();
    return Json::object();
  }));
  Json fresh = job.snapshot();
  EXPECT_EQ(fresh["message"], "");
  EXPECT_TRUE(fresh["fraction"].is_null());
  EXPECT_TRUE(fresh["error"].is_null());
  EXPECT_TRUE(fresh["result"].is_null());
  task.gate.set_value();
  wait_idle(job);
}

TEST(Job, CancelWhileIdleIsClearedByTheNextStart) {
  Job job;
  job.cancel();
  EXPECT_TRUE(job.cancel_requested());
  CancelCheck cancelled = job.cancel_check();
  bool seen = true;
  ASSERT_TRUE(job.start([&] {
    seen = cancelled();
    return Json::object();
  }));
  wait_idle(job);
  EXPECT_FALSE(seen);
}

TEST(Job, CancelDuringATaskReachesItsPredicate) {
  Job job;
  CancelCheck cancelled = job.cancel_check();
  std::atomic<bool> started{false};
  ASSERT_TRUE(job.start([&]() -> Json {
    started = true;
    while (!cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    throw std::runtime_error("Export cancelled.");
  }));
  while (!started) std::this_thread::yield();
  job.cancel();
  wait_idle(job);
  EXPECT_EQ(job.snapshot()["error"], "Export cancelled.");
}

TEST(Job, ShutDownStopsTheRunningTaskWaitsForItAndRefusesNewOnes) {
  Job job;
  CancelCheck cancelled = job.cancel_check();
  std::atomic<bool> finished{false};
  ASSERT_TRUE(job.start([&] {
    while (!cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
    return Json::object();
  }));
  job.shut_down();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(job.running());
  EXPECT_FALSE(job.start([] { return Json::object(); }));
}

}  // namespace
}  // namespace talvex
