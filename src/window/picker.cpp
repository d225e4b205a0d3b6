/*
 * Carries a folder request from the thread that asks to the thread that shows the dialog, and the
 * answer back. pick() pushes a shared request and blocks on it; run_picker() runs the dialog and
 * calls finish(), which wakes the waiter. Closing the queue finishes whatever is still queued, so
 * those waiters need not sit out their timeout.
 */
#include "window/picker.h"

#include <utility>

namespace talvex {

void PickRequest::finish(std::string chosen, bool shown) {
  {
    std::lock_guard lock(lock_);
    if (done_) return;
    chosen_ = std::move(chosen);
    shown_ = shown;
    done_ = true;
  }
  done_signal_.notify_all();
}

std::optional<std::string> PickRequest::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(lock_);
  if (!done_signal_.wait_for(lock, timeout, [this] { return done_; })) return std::nullopt;
  return chosen_;
}

bool PickRequest::shown() {
  std::lock_guard lock(lock_);
  return shown_;
}

void PickQueue::push(std::shared_ptr<PickRequest> request) {
  {
    std::lock_guard lock(lock_);
    if (!closed_) {
      requests_.push_back(std::move(request));
      pushed_.notify_one();
      return;
    }
  }
  // Reached only after close(), so the request has not been moved from.
  request->finish("");
}

std::shared_ptr<PickRequest> PickQueue::pop_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(lock_);
  if (!pushed_.wait_for(lock, timeout, [this] { return !requests_.empty(); })) return nullptr;
  std::shared_ptr<PickRequest> request = std::move(requests_.front());
  requests_.pop_front();
  return request;
}

void PickQueue::close() {
  // Requests are swapped out under the lock and finished after it, so the queue's lock is not held
  // while a request's own lock is taken.
  std::deque<std::shared_ptr<PickRequest>> left;
  {
    std::lock_guard lock(lock_);
    closed_ = true;
    left.swap(requests_);
  }
  for (auto& request : left) request->finish("");
}

PickAnswer pick(PickQueue& queue, const std::filesystem::path& initial, const std::string& title,
                std::chrono::milliseconds timeout) {
  auto request = std::make_shared<PickRequest>();
  request->initial = initial;
  request->title = title;
  queue.push(request);
  PickAnswer answer;
  answer.folder = request->wait_for(timeout).value_or("");
  // After a timeout shown() is still true, so a slow user is not taken for a missing dialog.
  answer.no_dialog = !request->shown();
  if (answer.no_dialog) queue.note_dialog_missing();
  return answer;
}

std::string pick_folder(PickQueue& queue, const std::filesystem::path& initial,
                        const std::string& title, std::chrono::milliseconds timeout) {
  return pick(queue, initial, title, timeout).folder;
}

void run_picker(PickRequest& request, FolderDialog& dialog) {
  if (!dialog.can_show()) {
    request.finish("", false);
    return;
  }
  std::string chosen;
  try {
    chosen = dialog.choose(request.initial, request.title);
  } catch (...) {
    // Treated as no choice; an escaping exception would leave the request unfinished and its
    // waiter blocked until the timeout.
    chosen.clear();
  }
  request.finish(std::move(chosen));
}

}  // namespace talvex
