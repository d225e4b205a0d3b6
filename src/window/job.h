#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/progress.h"

namespace talvex {

// JSON objects keep their keys in insertion order, so that answers list them as built.
using Json = nlohmann::ordered_json;

// Runs one background task at a time and keeps what the page polls: the latest progress report
// and the outcome of the last task. Every member may be called from any thread.
class Job {
 public:
  // What a task returns on success: a JSON object. A task fails by throwing.
  using Task = std::function<Json()>;

  Job() = default;
  // Waits for a task that is still running.
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Starts `task` on a new detached thread unless a task is running or shut_down() has been
  // called; returns whether it was started. A start clears the last outcome, the progress
  // report and the cancel flag. Throws std::system_error when no thread can be made (nothing
  // is changed then).
  bool start(Task task);

  // Stores a progress report; the Progress callback that tasks hand to the engine.
  void progress(const Phrase& message, std::optional<double> fraction);
  Progress progress_callback();

  // {"running", "message", "note", "fraction", "error", "error_note", "result"}, all read
  // together. "message" and "error" are English texts; "note" and "error_note" are the same
  // sentences as phrase_json gives them, for the page to write in its language.
  Json snapshot() const;
  bool running() const;

  // Asks the running task, if any, to stop; stays set until the next accepted start.
  void cancel() { cancel_ = true; }
  bool cancel_requested() const { return cancel_; }
  // A predicate reading the cancel flag, for the tasks that can stop.
  CancelCheck cancel_check();

  // Refuses every later start, asks a running task to stop and waits until it has ended.
  void shut_down();

 private:
  void run(const Task& task);

  mutable std::mutex lock_;
  std::condition_variable ended_;  // signalled with lock_ when a task ends
  // Guarded by lock_.
  bool running_ = false;
  bool closed_ = false;
  Phrase message_;
  std::optional<double> fraction_;
  std::optional<Phrase> error_;
  std::optional<Json> result_;

  std::atomic<bool> cancel_{false};
};

// A phrase as the page reads it: {"key": key, name: value, …} with the values in their order,
// counts as numbers; null when the phrase has no key.
Json phrase_json(const Phrase& phrase);

// What a failed task reports: a UserError's phrase, or failure_text without a key.
Phrase failure_phrase(const std::exception& error);

}  // namespace talvex
