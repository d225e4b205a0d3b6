#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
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
  // The snapshot as the page receives it (json_text), shared with every poll that sees the
  // same state: it is made again only after something in it changed. Never holds the job's
  // lock longer than it takes to copy the fields, and never while making the text. A caller
  // that has seen one text never gets an older one afterwards.
  std::shared_ptr<const std::string> status_text() const;
  bool running() const;
  // Waits until no task runs.
  void wait() const;

  // Asks the running task, if any, to stop; stays set until the next accepted start.
  void cancel() { cancel_ = true; }
  bool cancel_requested() const { return cancel_; }
  // A predicate reading the cancel flag, for the tasks that can stop.
  CancelCheck cancel_check();

  // Refuses every later start, asks a running task to stop and waits until it has ended.
  void shut_down();

 private:
  // What a status text was made from; its version orders the texts.
  struct Status {
    std::uint64_t version = 0;
    std::string text;
  };

  void run(const Task& task);
  // REQUIRES: lock_ held. Marks the fields changed: the next status_text() makes a new text.
  void changed();
  // The fields as snapshot() lists them, copied under lock_; the version they had.
  Json snapshot(std::uint64_t& version) const;

  mutable std::mutex lock_;
  mutable std::condition_variable ended_;  // signalled with lock_ when a task ends
  // Guarded by lock_.
  std::uint64_t version_ = 0;  // counts the changes of the fields below
  bool running_ = false;
  bool closed_ = false;
  Phrase message_;
  std::optional<double> fraction_;
  std::optional<Phrase> error_;
  std::optional<Json> result_;
  // version_ as it was last set, for polls to tell without lock_ whether their text is stale.
  std::atomic<std::uint64_t> latest_{0};

  // Polls take making_ to make a new text one at a time, and published_lock_ only to copy or
  // replace the pointer, never while making anything.
  mutable std::mutex making_;
  mutable std::mutex published_lock_;
  mutable std::shared_ptr<const Status> published_;  // guarded by published_lock_

  std::atomic<bool> cancel_{false};
};

// A JSON value as the window's answers carry it: in ASCII, every other character escaped, and
// invalid UTF-8 from a database replaced rather than failing the answer.
std::string json_text(const Json& value);

// A phrase as the page reads it: {"key": key, name: value, …} with the values in their order,
// counts as numbers; null when the phrase has no key.
Json phrase_json(const Phrase& phrase);

// What a failed task reports: a UserError's phrase, or failure_text without a key.
Phrase failure_phrase(const std::exception& error);

}  // namespace talvex
