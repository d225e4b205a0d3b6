/*
 * Tests how the launcher turns paths into addresses, picks a profile folder and a browser, opens
 * the page and decides when its main loop ends. The first groups call plain functions on a
 * Platform filled in by hand, so one machine can play Windows, macOS or another system. The main
 * loop tests run the loop on a second thread while the test thread moves a fake clock, pings the
 * app, answers a fake dialog or sets the interrupt flag, then watches the loop's future for its
 * end.
 */
#include "window/launcher.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "platform/path_text.h"
#include "support/temp_dir.h"
#include "support/window_fakes.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

Platform make_platform(System system, const fs::path& home,
                       std::map<std::string, std::string> env = {}) {
  Platform p;
  p.system = system;
  p.home = home;
  p.environment = std::move(env);
  return p;
}

TEST(FileUrl, WritesAWindowsPathsBackslashesAsSlashesOnAnySystem) {
  // The platform passed in decides that backslashes are separators, not the system the test runs
  // on, where they may be ordinary characters of a file name.
  const Platform windows = make_platform(System::windows, "/h");
  EXPECT_EQ(file_url(utf8_path("C:\\Users\\Sam Lee\\i.html"), windows),
            "file:///C:/Users/Sam%20Lee/i.html");
  // A bare # would start the address's fragment and cut the file name short, so it must come out
  // as %23.
  EXPECT_EQ(file_url("/home/sam/a b#1.html", make_platform(System::other, "/home/sam")),
            "file:///home/sam/a%20b%231.html");
}

TEST(WindowProfileFolder, LivesUnderLocalAppDataOrTheHomeCache) {
  EXPECT_EQ(window_profile_folder(make_platform(System::other, "/home/sam")),
            fs::path("/home/sam/.cache/Talvex/window-profile"));
  // A variable that is set but empty counts as unset; the folder falls back to the cache under the
  // home.
  EXPECT_EQ(
      window_profile_folder(make_platform(System::other, "/home/sam", {{"LOCALAPPDATA", ""}})),
      fs::path("/home/sam/.cache/Talvex/window-profile"));
  EXPECT_EQ(
      window_profile_folder(make_platform(System::windows, "/h", {{"LOCALAPPDATA", "/local"}})),
      fs::path("/local/Talvex/window-profile"));
}

TEST(BrowserCandidates, FollowTheSystemsOwnPlaces) {
  EXPECT_TRUE(browser_candidates(make_platform(System::other, "/h")).empty());
  EXPECT_EQ(browser_candidates(make_platform(System::mac, "/h")),
            (std::vector<fs::path>{"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
                                   "/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge",
                                   "/Applications/Chromium.app/Contents/MacOS/Chromium"}));
  const Platform windows = make_platform(
      System::windows, "/h",
      {{"ProgramFiles(x86)", "/x86"}, {"ProgramFiles", ""}, {"LOCALAPPDATA", "/local"}});
  // The empty ProgramFiles adds no candidates, which leaves two roots with two browsers each. The
  // order goes root by root, with Edge before Chrome in each.
  EXPECT_EQ(browser_candidates(windows),
            (std::vector<fs::path>{"/x86/Microsoft/Edge/Application/msedge.exe",
                                   "/x86/Google/Chrome/Application/chrome.exe",
                                   "/local/Microsoft/Edge/Application/msedge.exe",
                                   "/local/Google/Chrome/Application/chrome.exe"}));
}

TEST(OpenAppWindow, StartsTheFirstBrowserThatExistsAndStarts) {
  TempDir dir;
  const Platform windows = make_platform(
      System::windows, dir.path(),
      {{"ProgramFiles(x86)", (dir / "x86").string()}, {"ProgramFiles", (dir / "pf").string()}});
  // Joined name by name, so that each path has the separators of the system the test runs on,
  // as the browser's path that the launcher joins has.
  const fs::path edge_x86 = dir / "x86" / "Microsoft" / "Edge" / "Application" / "msedge.exe";
  const fs::path chrome = dir / "pf" / "Google" / "Chrome" / "Application" / "chrome.exe";
  testing::write_text(edge_x86, "");
  testing::write_text(chrome, "");
  const std::string address = "http://127.0.0.1:5000/abc";
  const fs::path profile = dir / "profile";

  testing::FakeDesktop desktop;
  // Edge exists and comes first, but its start is refused, so the launcher has to go on to Chrome
  // under the other root. The refused try does not show up in started().
  desktop.refuse(path_text(edge_x86));
  EXPECT_TRUE(open_app_window(address, profile, windows, desktop));
  EXPECT_EQ(desktop.started(),
            (std::vector<std::vector<std::string>>{
                {path_text(chrome), "--app=" + address, "--window-size=860,820",
                 "--user-data-dir=" + path_text(profile), "--no-first-run",
                 "--no-default-browser-check"}}));
  // A browser that started must not be followed by a second window in the default one.
  EXPECT_TRUE(desktop.urls().empty());
}

TEST(OpenAppWindow, FallsBackToTheDefaultBrowser) {
  TempDir dir;
  // System::other has no candidates at all, while Windows gets a ProgramFiles folder with no
  // browser in it; both have to end at the default browser.
  for (System system : {System::other, System::mac, System::windows}) {
    testing::FakeDesktop desktop;
    EXPECT_TRUE(open_app_window(
        "http://127.0.0.1:1/t", dir / "p",
        make_platform(system, dir.path(), {{"ProgramFiles", dir.path().string()}}), desktop));
    EXPECT_TRUE(desktop.started().empty());
    EXPECT_EQ(desktop.urls(), std::vector<std::string>{"http://127.0.0.1:1/t"});
  }
  // The result is false only once the last resort, the default browser, has failed too.
  testing::FakeDesktop nothing_works;
  nothing_works.set_open_url_result(false);
  EXPECT_FALSE(open_app_window("http://127.0.0.1:1/t", dir / "p",
                               make_platform(System::other, dir.path()), nothing_works));
}

// A main loop on its own thread over an App with a fake clock.
class MainLoopTest : public ::testing::Test {
 protected:
  MainLoopTest() {
    Platform p = make_platform(System::other, home_.path());
    app_ = std::make_shared<WindowApp>(
        AppServices{p, std::make_shared<testing::FakeDesktop>(), clock_, {}});
  }
  // The task's thread may still use what the test owns, so the job is stopped and waited for
  // before the members are destroyed.
  ~MainLoopTest() override {
    interrupt_ = true;
    app_->job().shut_down();
  }
  // The future of std::async waits for its thread when it is destroyed, so a test has to bring the
  // loop to an end before it lets go of the future.
  std::future<LoopEnd> run(bool open_window) {
    return std::async(std::launch::async, [this, open_window] {
      return run_main_loop(
          *app_, dialog_, open_window, [this] { return interrupt_.load(); },
          LoopSettings{5ms, 20.0});
    });
  }
  // Gives the loop 100 ms of real time to end. The fake clock stands still meanwhile, so only what
  // the test has already done can end it.
  static bool still_running(std::future<LoopEnd>& loop) {
    return loop.wait_for(100ms) == std::future_status::timeout;
  }

  TempDir home_;
  std::shared_ptr<testing::FakeClock> clock_ = std::make_shared<testing::FakeClock>();
  testing::FakeFolderDialog dialog_;
  std::shared_ptr<WindowApp> app_;
  // Atomic because the test thread writes it while the loop's thread reads it.
  std::atomic<bool> interrupt_{false};
};

TEST_F(MainLoopTest, EndsWhenThePageHasBeenQuietForMoreThanTwentySeconds) {
  app_->ping();
  auto loop = run(true);
  clock_->advance(20.0);
  EXPECT_TRUE(still_running(loop));  // exactly 20 seconds is not more than 20
  // This ping restarts the quiet time: 19 seconds later the loop still runs, and 1.5 more make
  // 20.5, which is over the limit.
  app_->ping();
  clock_->advance(19.0);
  EXPECT_TRUE(still_running(loop));
  clock_->advance(1.5);
  ASSERT_EQ(loop.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(loop.get(), LoopEnd::idle);
}

TEST_F(MainLoopTest, WaitsForARunningTaskBeforeEndingForQuiet) {
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  ASSERT_TRUE(app_->job().start([open] {
    open.wait();
    return Json::object();
  }));
  auto loop = run(true);
  // This is five times the quiet limit, so only the running task can be holding the loop.
  clock_->advance(100.0);
  EXPECT_TRUE(still_running(loop));
  // The clock need not move again: the quiet time has already run out and counts as soon as the
  // task is done.
  gate.set_value();
  ASSERT_EQ(loop.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(loop.get(), LoopEnd::idle);
}

TEST_F(MainLoopTest, ServeModeIgnoresQuietAndEndsOnInterrupt) {
  auto loop = run(false);
  // Without a window, no length of quiet ends the loop.
  clock_->advance(1e6);
  EXPECT_TRUE(still_running(loop));
  interrupt_ = true;
  ASSERT_EQ(loop.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(loop.get(), LoopEnd::interrupted);
}

TEST_F(MainLoopTest, ADialogOnScreenHoldsOffTheIdleTest) {
  dialog_.hold();
  dialog_.answer("/chosen");
  // pick_folder blocks until the main loop has shown the dialog and passed on its answer, so it
  // needs a thread of its own.
  auto picked = std::async(std::launch::async,
                           [this] { return pick_folder(app_->pick_requests(), "/", "Choose"); });
  auto loop = run(true);
  // The clock may move only once the dialog is up; before that, 60 seconds of quiet could end the
  // loop first.
  ASSERT_TRUE(dialog_.wait_shown(1));
  clock_->advance(60.0);
  EXPECT_TRUE(still_running(loop));
  // The page pinged while the dialog was up; closing the dialog goes straight back to waiting.
  app_->ping();
  dialog_.release();
  // Once the answer is here the loop is done with the dialog, so the next check looks at its
  // ordinary waiting.
  EXPECT_EQ(picked.get(), "/chosen");
  EXPECT_TRUE(still_running(loop));
  clock_->advance(21.0);
  ASSERT_EQ(loop.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace talvex
