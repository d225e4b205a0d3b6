#include "window/job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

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

  // An error without a key of its own, a UserError or not, reaches the page framed, with its
  // English inside, so that the page can still say it in its language.
  for (const std::function<Json()>& task : std::vector<std::function<Json()>>{
           []() -> Json { throw UserError("Something odd."); },
           []() -> Json { throw std::runtime_error("disk full"); }}) {
    ASSERT_TRUE(job.start(task));
    wait_idle(job);
    const Json failed = job.snapshot();
    EXPECT_EQ(failed["error_note"], (Json{{"key", "failed_with"}, {"detail", failed["error"]}}));
    EXPECT_FALSE(failed["error"].get<std::string>().empty());
    EXPECT_TRUE(failed["note"].is_null());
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

// Every change reaches the next status text, and a text nothing has changed since is the same
// one, not made again.
TEST(Job, StatusTextFollowsEveryChangeAndIsSharedBetweenThem) {
  Job job;
  const auto is_current = [&job] {
    const std::shared_ptr<const std::string> text = job.status_text();
    EXPECT_EQ(*text, json_text(job.snapshot()));
    EXPECT_EQ(job.status_text().get(), text.get()) << "made again without a change";
  };
  is_current();
  job.progress("Before any task", 0.5);
  is_current();
  GatedTask task;
  std::promise<void> reported;
  ASSERT_TRUE(job.start([&]() -> Json {
    job.progress(keyed("exporting_chat", "[1/2] A", {{"n", std::int64_t{1}}}), 0.5);
    reported.set_value();
    task.open.wait();
    throw UserError(keyed("wrong_password", "Wrong backup password."));
  }));
  reported.get_future().wait();
  is_current();
  EXPECT_EQ(Json::parse(*job.status_text())["message"], "[1/2] A");
  task.gate.set_value();
  job.wait();
  is_current();
  EXPECT_EQ(Json::parse(*job.status_text())["error"], "Wrong backup password.");
  ASSERT_TRUE(job.start([] { return Json{{"chats", 2}}; }));
  job.wait();
  is_current();
  EXPECT_EQ(Json::parse(*job.status_text())["result"], (Json{{"chats", 2}}));
}

// Pollers on several threads read the status while a task reports thousands of steps: each text
// must be one report whole (its message and fraction from the same step) and no poller may see
// a step older than one it has seen.
TEST(Job, PollsSeeWholeReportsAndProgressNeverGoesBack) {
  constexpr int STEPS = 20000;
  constexpr int POLLERS = 6;
  Job job;
  std::atomic<bool> middle_seen{false};
  GatedTask ready;
  ASSERT_TRUE(job.start([&] {
    ready.open.wait();
    for (int i = 1; i <= STEPS; ++i) {
      job.progress("step " + std::to_string(i), static_cast<double>(i) / STEPS);
      // Halfway the task waits for a poller to have seen it, so that polls meet the reports
      // (for a while only: a job whose texts never change must fail the test, not hang it).
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (i == STEPS / 2 && !middle_seen && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::yield();
      }
      EXPECT_TRUE(i != STEPS / 2 || middle_seen) << "no poll saw the task halfway";
    }
    return Json{{"steps", STEPS}};
  }));
  std::vector<std::thread> pollers;
  for (int p = 0; p < POLLERS; ++p) {
    pollers.emplace_back([&] {
      int last = 0;
      for (;;) {
        const Json status = Json::parse(*job.status_text());
        const std::string message = status["message"].get<std::string>();
        const int step = message.empty() ? 0 : std::stoi(message.substr(5));
        const bool whole =
            step == 0 || status["fraction"].get<double>() == static_cast<double>(step) / STEPS;
        EXPECT_TRUE(whole) << "torn: " << status.dump();
        EXPECT_GE(step, last) << "went back";
        if (!whole || step < last) {
          middle_seen = true;  // the task must not wait for a poller that has given up
          return;
        }
        last = step;
        if (step >= STEPS / 2) middle_seen = true;
        if (!status["running"].get<bool>()) {
          EXPECT_EQ(step, STEPS);
          EXPECT_EQ(status["result"], (Json{{"steps", STEPS}}));
          return;
        }
      }
    });
  }
  ready.gate.set_value();
  for (std::thread& poller : pollers) poller.join();
  job.wait();
}

}  // namespace
}  // namespace talvex
