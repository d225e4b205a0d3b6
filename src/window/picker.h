#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace talvex {

// A native choose-a-folder dialog. Abstract so that tests can answer for the user; the real one
// is per platform (GTK 3 loaded at run time on Linux, NSOpenPanel on macOS, IFileOpenDialog on
// Windows). Call it on the main thread only.
class FolderDialog {
 public:
  virtual ~FolderDialog() = default;
  // Shows the dialog in front of other windows, starting in `initial` and titled `title`, and
  // returns the chosen folder: empty when the user cancelled or no dialog could be shown.
  // Never throws.
  virtual std::string choose(const std::filesystem::path& initial, const std::string& title) = 0;
};

// The platform's dialog. Creating it loads nothing; a dialog toolkit that is missing, or a
// missing display, shows only when a dialog is asked for (which then answers empty at once).
std::unique_ptr<FolderDialog> make_native_folder_dialog();

// One request for a folder, shared by the request thread that waits for it and the main thread
// that shows the dialog: whichever lets go last frees it.
struct PickRequest {
  std::filesystem::path initial;
  std::string title;

  // Sets the answer and wakes the waiter; later calls change nothing.
  void finish(std::string chosen);
  // The answer once finish() has run within `timeout`; absent when it has not.
  std::optional<std::string> wait_for(std::chrono::milliseconds timeout);

 private:
  std::mutex lock_;
  std::condition_variable done_signal_;
  bool done_ = false;   // guarded by lock_
  std::string chosen_;  // guarded by lock_
};

// Picker requests in the order they were asked for; any thread may push, the main thread pops.
class PickQueue {
 public:
  // Queues a request. After close() the request is finished at once with no folder.
  void push(std::shared_ptr<PickRequest> request);
  // The oldest request, waiting at most `timeout` for one; absent when none came.
  std::shared_ptr<PickRequest> pop_for(std::chrono::milliseconds timeout);
  // Finishes every queued request with no folder and refuses later ones.
  void close();

 private:
  std::mutex lock_;
  std::condition_variable pushed_;
  std::deque<std::shared_ptr<PickRequest>> requests_;  // guarded by lock_
  bool closed_ = false;                                // guarded by lock_
};

// How long a request thread waits for the user to choose a folder.
inline constexpr std::chrono::seconds PICK_TIMEOUT{600};

// Asks the main thread for a folder and waits for the answer, at most `timeout`. Returns the
// chosen folder, or empty when none was chosen, the dialog failed or the time ran out (the
// dialog is then still shown and its answer dropped). Called on request threads.
std::string pick_folder(PickQueue& queue, const std::filesystem::path& initial,
                        const std::string& title, std::chrono::milliseconds timeout = PICK_TIMEOUT);

// Shows the dialog of one request and finishes the request with its answer (empty on any
// failure). Main thread only.
void run_picker(PickRequest& request, FolderDialog& dialog);

}  // namespace talvex
