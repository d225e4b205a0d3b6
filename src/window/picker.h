#pragma once

#include <atomic>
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
  // Whether a dialog can be shown at all: false where the toolkit or the display is missing.
  // May load the toolkit. Never throws.
  virtual bool can_show() { return true; }
};

// The platform's dialog. Creating it loads nothing; a dialog toolkit that is missing, or a
// missing display, shows only when a dialog is asked for (which then answers empty at once).
std::unique_ptr<FolderDialog> make_native_folder_dialog();

// One request for a folder, shared by the request thread that waits for it and the main thread
// that shows the dialog: whichever lets go last frees it.
struct PickRequest {
  std::filesystem::path initial;
  std::string title;

  // Sets the answer and wakes the waiter; later calls change nothing. `shown` is false when no
  // dialog could be shown.
  void finish(std::string chosen, bool shown = true);
  // The answer once finish() has run within `timeout`; absent when it has not.
  std::optional<std::string> wait_for(std::chrono::milliseconds timeout);
  // Whether finish() said a dialog was shown (true until finish() has run).
  bool shown();

 private:
  std::mutex lock_;
  std::condition_variable done_signal_;
  bool done_ = false;   // guarded by lock_
  bool shown_ = true;   // guarded by lock_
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
  // Whether a request has found that no dialog can be shown on this machine; from then on the
  // page offers only its path fields. Any thread.
  bool dialog_missing() const { return dialog_missing_; }
  void note_dialog_missing() { dialog_missing_ = true; }

 private:
  std::mutex lock_;
  std::condition_variable pushed_;
  std::deque<std::shared_ptr<PickRequest>> requests_;  // guarded by lock_
  bool closed_ = false;                                // guarded by lock_
  std::atomic<bool> dialog_missing_{false};
};

// How long a request thread waits for the user to choose a folder.
inline constexpr std::chrono::seconds PICK_TIMEOUT{600};

// What a folder request came back with: the chosen folder (empty when none was chosen, the
// dialog failed or the time ran out) and whether a dialog could be shown at all.
struct PickAnswer {
  std::string folder;
  bool no_dialog = false;
};

// Asks the main thread for a folder and waits for the answer, at most `timeout` (when the time
// runs out the dialog is still shown and its answer dropped). A request that found no dialog
// is noted in the queue. Called on request threads.
PickAnswer pick(PickQueue& queue, const std::filesystem::path& initial, const std::string& title,
                std::chrono::milliseconds timeout = PICK_TIMEOUT);

// pick()'s folder alone.
std::string pick_folder(PickQueue& queue, const std::filesystem::path& initial,
                        const std::string& title, std::chrono::milliseconds timeout = PICK_TIMEOUT);

// Shows the dialog of one request and finishes the request with its answer (empty on any
// failure; not shown when the dialog cannot show). Main thread only.
void run_picker(PickRequest& request, FolderDialog& dialog);

}  // namespace talvex
