#include "window/job.h"

#include <thread>
#include <variant>
#include <utility>

#include "platform/errors.h"

namespace talvex {

Job::~Job() { wait(); }

bool Job::start(Task task) {
  {
    std::lock_guard lock(lock_);
    if (running_ || closed_) return false;
    running_ = true;
    error_.reset();
    result_.reset();
    message_ = Phrase();
    fraction_.reset();
    cancel_ = false;
    changed();
  }
  try {
    std::thread([this, task = std::move(task)] { run(task); }).detach();
  } catch (...) {
    std::lock_guard lock(lock_);
    running_ = false;
    changed();
    ended_.notify_all();
    throw;
  }
  return true;
}

void Job::run(const Task& task) {
  std::optional<Json> result;
  std::optional<Phrase> error;
  try {
    result = task();
  } catch (const std::exception& e) {
    error = failure_phrase(e);
  } catch (...) {
    error = Phrase("Unknown error");
  }
  std::lock_guard lock(lock_);
  result_ = std::move(result);
  error_ = std::move(error);
  running_ = false;
  changed();
  // Nothing of this object is touched after the waiter is released by the unlock.
  ended_.notify_all();
}

void Job::progress(const Phrase& message, std::optional<double> fraction) {
  std::lock_guard lock(lock_);
  message_ = message;
  fraction_ = fraction;
  changed();
}

void Job::changed() {
  ++version_;
  latest_.store(version_, std::memory_order_release);
}

Progress Job::progress_callback() {
  return [this](const Phrase& message, std::optional<double> fraction) {
    progress(message, fraction);
  };
}

CancelCheck Job::cancel_check() {
  return [this] { return cancel_.load(); };
}

Json Job::snapshot() const {
  std::uint64_t version;
  return snapshot(version);
}

Json Job::snapshot(std::uint64_t& version) const {
  // Copied under the lock and turned into JSON outside it, so that polls hold it briefly.
  bool running;
  Phrase message;
  std::optional<double> fraction;
  std::optional<Phrase> error;
  std::optional<Json> result;
  {
    std::lock_guard lock(lock_);
    version = version_;
    running = running_;
    message = message_;
    fraction = fraction_;
    error = error_;
    result = result_;
  }
  Json out = Json::object();
  out["running"] = running;
  out["message"] = message.text;
  out["note"] = phrase_json(message);
  out["fraction"] = fraction ? Json(*fraction) : Json(nullptr);
  out["error"] = error ? Json(error->text) : Json(nullptr);
  out["error_note"] = error ? phrase_json(*error) : Json(nullptr);
  out["result"] = result ? std::move(*result) : Json(nullptr);
  return out;
}

std::shared_ptr<const std::string> Job::status_text() const {
  const auto text_of = [](std::shared_ptr<const Status> status) {
    return std::shared_ptr<const std::string>(status, &status->text);
  };
  std::shared_ptr<const Status> current;
  {
    std::lock_guard hold(published_lock_);
    current = published_;
  }
  // Under back-to-back polls most of them find the text up to date and leave here.
  if (current && current->version == latest_.load(std::memory_order_acquire)) {
    return text_of(std::move(current));
  }
  std::lock_guard making(making_);
  {
    std::lock_guard hold(published_lock_);
    current = published_;
  }
  if (current && current->version == latest_.load(std::memory_order_acquire)) {
    return text_of(std::move(current));
  }
  auto fresh = std::make_shared<Status>();
  fresh->text = json_text(snapshot(fresh->version));
  // Texts are made one at a time from versions that only grow, so the one replaced is older.
  std::lock_guard hold(published_lock_);
  published_ = fresh;
  return text_of(std::move(fresh));
}

bool Job::running() const {
  std::lock_guard lock(lock_);
  return running_;
}

void Job::wait() const {
  std::unique_lock lock(lock_);
  ended_.wait(lock, [this] { return !running_; });
}

void Job::shut_down() {
  std::unique_lock lock(lock_);
  closed_ = true;
  cancel_ = true;
  ended_.wait(lock, [this] { return !running_; });
}

std::string json_text(const Json& value) {
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

Json phrase_json(const Phrase& phrase) {
  if (phrase.key.empty()) return nullptr;
  Json out = Json::object();
  out["key"] = phrase.key;
  for (const auto& [name, value] : phrase.values) {
    out[name] = std::visit([](const auto& v) { return Json(v); }, value);
  }
  return out;
}

Phrase failure_phrase(const std::exception& error) {
  if (const auto* user = dynamic_cast<const UserError*>(&error)) {
    if (!user->phrase().key.empty()) return user->phrase();
  }
  // A sentence the page has no words for still reaches it framed in its own language, with
  // the English inside.
  const std::string text = failure_text(error);
  return keyed("failed_with", text, {{"detail", text}});
}

}  // namespace talvex
