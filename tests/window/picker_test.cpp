/*
 * Runs folder requests through the queue on real threads against a scripted dialog. A helper
 * thread pops requests and hands them to run_picker, while the asking threads block in pick_folder
 * or pick until an answer, a timeout or a closed queue releases them. The queue and the dialog are
 * shared by those threads, so each test declares both before the helper, whose destructor joins
 * while they still exist. Where threads would add nothing, run_picker is called directly on a
 * request.
 */
#include "window/picker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/window_fakes.h"

namespace talvex {
namespace {

using namespace std::chrono_literals;
using testing::FakeFolderDialog;

// Plays the main loop's part: shows every queued request until told to stop.
class MainThread {
 public:
  MainThread(PickQueue& queue, FolderDialog& dialog)
      : thread_([&queue, &dialog, this] {
          // The pop waits at most 10ms at a time so that stop_ is read again even when nothing is
          // queued; otherwise the destructor's join could hang.
          while (!stop_) {
            if (auto request = queue.pop_for(10ms)) run_picker(*request, dialog);
          }
        }) {}
  ~MainThread() {
    stop_ = true;
    thread_.join();
  }

 private:
  // Declared before thread_ because members are initialised in this order, and the new thread
  // reads the flag at once.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(Picker, QueuedRequestsAreShownOneAfterAnotherInOrder) {
  PickQueue queue;
  FakeFolderDialog dialog;
  dialog.hold();
  dialog.answer("/first");
  dialog.answer("/second");
  MainThread main(queue, dialog);
  auto first = std::async(std::launch::async, [&] { return pick_folder(queue, "/a", "One"); });
  // Starting the second request only once the first is on screen fixes their order; two async
  // calls could otherwise queue either way round.
  ASSERT_TRUE(dialog.wait_shown(1));
  auto second = std::async(std::launch::async, [&] { return pick_folder(queue, "/b", "Two"); });
  // The second waits in the queue while the first is on screen.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(dialog.shown().size(), 1u);
  dialog.release();
  EXPECT_EQ(first.get(), "/first");
  EXPECT_EQ(second.get(), "/second");
  ASSERT_EQ(dialog.shown().size(), 2u);
  EXPECT_EQ(dialog.shown()[0].initial, "/a");
  EXPECT_EQ(dialog.shown()[0].title, "One");
  EXPECT_EQ(dialog.shown()[1].title, "Two");
  EXPECT_EQ(dialog.most_on_screen(), 1);
}

TEST(Picker, ARequestThatWaitsTooLongGetsNoFolderAndTheLateAnswerIsDropped) {
  PickQueue queue;
  FakeFolderDialog dialog;
  dialog.hold();
  dialog.answer("/too-late");
  MainThread main(queue, dialog);
  EXPECT_EQ(pick_folder(queue, "/a", "Slow", 200ms), "");
  // The dialog is still on screen; the user closes it later and nothing breaks.
  EXPECT_EQ(dialog.on_screen(), 1);
  dialog.release();
  // The abandoned request was given "/too-late", so getting "/next" here shows that its late
  // answer does not leak into the following request.
  dialog.answer("/next");
  EXPECT_EQ(pick_folder(queue, "/b", "Next"), "/next");
}

TEST(Picker, WaitsSixHundredSecondsByDefault) { EXPECT_EQ(PICK_TIMEOUT, 600s); }

TEST(Picker, ClosedQueueAnswersPendingAndLaterRequestsAtOnce) {
  PickQueue queue;
  auto pending = std::async(std::launch::async, [&] { return pick_folder(queue, "/a", "A"); });
  // Gives the async call time to queue its request. No helper thread runs here, so only close()
  // can answer it before the default timeout.
  std::this_thread::sleep_for(50ms);
  queue.close();
  EXPECT_EQ(pending.get(), "");
  EXPECT_EQ(pick_folder(queue, "/b", "B", 5s), "");
}

// A dialog that fails in the toolkit counts as no folder chosen.
class ThrowingDialog : public FolderDialog {
 public:
  std::string choose(const std::filesystem::path&, const std::string&) override {
    throw std::runtime_error("no toolkit");
  }
};

TEST(Picker, AFailingDialogGivesTheEmptyPath) {
  PickRequest request;
  request.initial = "/a";
  ThrowingDialog dialog;
  run_picker(request, dialog);
  // No waiting is needed, as run_picker has already finished on this thread. The result is an
  // optional that holds an empty string, which differs from an optional without a value.
  EXPECT_EQ(request.wait_for(0ms), std::optional<std::string>(""));
}

TEST(Picker, ADialogThatCannotShowIsNotAskedAndTheQueueRemembersIt) {
  PickQueue queue;
  FakeFolderDialog dialog;
  MainThread main_thread(queue, dialog);
  dialog.answer("/chosen");
  PickAnswer shown = pick(queue, "/a", "Shown");
  EXPECT_EQ(shown.folder, "/chosen");
  EXPECT_FALSE(shown.no_dialog);
  EXPECT_FALSE(queue.dialog_missing());

  dialog.set_available(false);
  // This answer must stay unused: the dialog's count of one shown request below proves that it was
  // not asked again.
  dialog.answer("/never");
  PickAnswer missing = pick(queue, "/b", "Missing");
  EXPECT_EQ(missing.folder, "");
  EXPECT_TRUE(missing.no_dialog);
  EXPECT_TRUE(queue.dialog_missing());
  ASSERT_EQ(dialog.shown().size(), 1u);
  EXPECT_EQ(dialog.shown()[0].title, "Shown");
  // A dismissed dialog is no missing one.
  PickRequest dismissed;
  FakeFolderDialog other;
  run_picker(dismissed, other);
  EXPECT_TRUE(dismissed.shown());
}

}  // namespace
}  // namespace talvex
