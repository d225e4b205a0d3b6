#include "window/job.h"

#include <thread>
#include <utility>

#include "platform/errors.h"

namespace talvex {

Job::~Job() {
  std::unique_lock lock(lock_);
  ended_.wait(lock, [this] { return !running_; });
}

bool Job::start(Task task) {
  {
    std::lock_guard lock(lock_);
    if (running_ || closed_) return false;
    running_ = true;
    error_.reset();
    result_.reset();
    message_.clear();
    fraction_.reset();
    cancel_ = false;
  }
  try {
    std::thread([this, task = std::move(task)] { run(task); }).detach();
  } catch (...) {
    std::lock_guard lock(lock_);
    running_ = false;
    ended_.notify_all();
    throw;
  }
  return true;
}

void Job::run(const Task& task) {
  std::optional<Json> result;
  std::optional<std::string> error;
  try {
    result = task();
  } catch (const std::exception& e) {
    error = failure_text(e);
  } catch (...) {
    error = "Unknown error";
  }
  std::lock_guard lock(lock_);
  result_ = std::move(result);
  error_ = std::move(error);
  running_ = false;
  // Nothing of this object is touched after the waiter is released by the unlock.
  ended_.notify_all();
}

void Job::progress(const std::string& message, std::optional<double> fraction) {
  std::lock_guard lock(lock_);
  message_ = message;
  fraction_ = fraction;
}

Progress Job::progress_callback() {
  return [this](const std::string& message, std::optional<double> fraction) {
    progress(message, fraction);
  };
}

CancelCheck Job::cancel_check() {
  return [this] { return cancel_.load(); };
}

Json Job::snapshot() const {
  // Copied under the lock and turned into JSON outside it, so that polls hold it briefly.
  bool running;
  std::string message;
  std::optional<double> fraction;
  std::optional<std::string> error;
  std::optional<Json> result;
  {
    std::lock_guard lock(lock_);
    running = running_;
    message = message_;
    fraction = fraction_;
    error = error_;
    result = result_;
  }
  Json out = Json::object();
  out["running"] = running;
  out["message"] = std::move(message);
  out["fraction"] = fraction ? Json(*fraction) : Json(nullptr);
  out["error"] = error ? Json(std::move(*error)) : Json(nullptr);
  out["result"] = result ? std::move(*result) : Json(nullptr);
  return out;
}

bool Job::running() const {
  std::lock_guard lock(lock_);
  return running_;
}

void Job::shut_down() {
  std::unique_lock lock(lock_);
  closed_ = true;
  cancel_ = true;
  ended_.wait(lock, [this] { return !running_; });
}

}  // namespace talvex
