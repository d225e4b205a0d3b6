/*
 * Records what the program asks of the desktop and plays the user's part in folder dialogs. Each
 * object's mutex guards its records, and the getters return copies, so a test can look while other
 * threads add more. A dialog's choose blocks while held; one condition variable tells the waiting
 * test that a dialog appeared and tells the dialog that it was released.
 */
#include "support/window_fakes.h"

#include <chrono>

namespace talvex::testing {

bool FakeDesktop::start(const std::vector<std::string>& argv) {
  std::lock_guard lock(lock_);
  // Refused starts are not recorded, so started() lists only those that succeeded.
  if (argv.empty() || refused_.count(argv.front())) return false;
  started_.push_back(argv);
  return true;
}

bool FakeDesktop::open_url(const std::string& url) {
  std::lock_guard lock(lock_);
  if (!open_url_ok_) return false;
  urls_.push_back(url);
  return true;
}

void FakeDesktop::show_folder(const std::string& path) {
  std::lock_guard lock(lock_);
  folders_.push_back(path);
}

void FakeDesktop::refuse(const std::string& program) {
  std::lock_guard lock(lock_);
  refused_.insert(program);
}

void FakeDesktop::set_open_url_result(bool ok) {
  std::lock_guard lock(lock_);
  open_url_ok_ = ok;
}

std::vector<std::vector<std::string>> FakeDesktop::started() const {
  std::lock_guard lock(lock_);
  return started_;
}

std::vector<std::string> FakeDesktop::urls() const {
  std::lock_guard lock(lock_);
  return urls_;
}

std::vector<std::string> FakeDesktop::folders() const {
  std::lock_guard lock(lock_);
  return folders_;
}

std::string FakeFolderDialog::choose(const std::filesystem::path& initial,
                                     const std::string& title) {
  std::unique_lock lock(lock_);
  shown_.push_back({initial, title});
  // The peak is taken on entry, so two overlapping dialogs leave 2 here even after both have
  // ended.
  most_on_screen_ = std::max(most_on_screen_, ++on_screen_);
  changed_.notify_all();
  // The wait gives up the lock, so other dialogs can enter and answers can be added meanwhile. The
  // answer is taken only afterwards, so one scripted during the hold still counts.
  changed_.wait(lock, [this] { return !held_; });
  --on_screen_;
  std::string folder;
  if (!answers_.empty()) {
    folder = std::move(answers_.front());
    answers_.pop_front();
  }
  changed_.notify_all();
  return folder;
}

void FakeFolderDialog::answer(std::string folder) {
  std::lock_guard lock(lock_);
  answers_.push_back(std::move(folder));
}

void FakeFolderDialog::hold() {
  std::lock_guard lock(lock_);
  held_ = true;
}

void FakeFolderDialog::release() {
  {
    std::lock_guard lock(lock_);
    held_ = false;
  }
  changed_.notify_all();
}

bool FakeFolderDialog::wait_shown(std::size_t count) {
  std::unique_lock lock(lock_);
  // shown_ never shrinks, so dialogs that ended before this call count too.
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return shown_.size() >= count; });
}

std::vector<FakeFolderDialog::Shown> FakeFolderDialog::shown() const {
  std::lock_guard lock(lock_);
  return shown_;
}

int FakeFolderDialog::on_screen() const {
  std::lock_guard lock(lock_);
  return on_screen_;
}

int FakeFolderDialog::most_on_screen() const {
  std::lock_guard lock(lock_);
  return most_on_screen_;
}

}  // namespace talvex::testing
