#pragma once

// Stand-ins for what the window front end takes from the desktop: a clock that moves only when
// told, a desktop that records what it would have started, and a folder dialog that answers
// from a script. All are safe to use from several threads.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "window/clock.h"
#include "window/desktop.h"
#include "window/picker.h"

namespace talvex::testing {

class FakeClock : public Clock {
 public:
  double now() const override { return now_; }
  void set(double seconds) { now_ = seconds; }
  void advance(double seconds) { now_ = now_ + seconds; }

 private:
  std::atomic<double> now_{1000.0};
};

class FakeDesktop : public Desktop {
 public:
  bool start(const std::vector<std::string>& argv) override;
  bool open_url(const std::string& url) override;
  void show_folder(const std::string& path) override;

  // Programs (argv[0]) whose start the fake system refuses.
  void refuse(const std::string& program);
  void set_open_url_result(bool ok);

  std::vector<std::vector<std::string>> started() const;
  std::vector<std::string> urls() const;
  std::vector<std::string> folders() const;

 private:
  mutable std::mutex lock_;
  std::set<std::string> refused_;
  bool open_url_ok_ = true;
  std::vector<std::vector<std::string>> started_;
  std::vector<std::string> urls_;
  std::vector<std::string> folders_;
};

// Answers each dialog with the next scripted folder (empty: cancelled; nothing scripted:
// cancelled). While held, a dialog stays "on screen" until released.
class FakeFolderDialog : public FolderDialog {
 public:
  struct Shown {
    std::filesystem::path initial;
    std::string title;
  };

  std::string choose(const std::filesystem::path& initial, const std::string& title) override;
  // What set_available() last said; true at first.
  bool can_show() override { return available_; }

  void answer(std::string folder);
  // Stands for a machine without a dialog toolkit or display when false.
  void set_available(bool available) { available_ = available; }
  void hold();
  void release();
  // Waits until `count` dialogs have been shown (or are on screen); false after 10 seconds.
  bool wait_shown(std::size_t count);
  std::vector<Shown> shown() const;
  // Dialogs on screen at this moment.
  int on_screen() const;
  // The most dialogs that were on screen at one time.
  int most_on_screen() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::string> answers_;
  std::atomic<bool> available_{true};
  std::vector<Shown> shown_;
  bool held_ = false;
  int on_screen_ = 0;
  int most_on_screen_ = 0;
};

}  // namespace talvex::testing
