#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "export/page_text.h"
#include "export/pdf.h"
#include "export/source_session.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "reading/records.h"
#include "sources/source.h"
#include "window/desktop.h"
#include "window/job.h"
#include "window/picker.h"

namespace talvex {

namespace fs = std::filesystem;

// The USB capture: destination folder, progress and cancel predicate in, the captured backup
// out. Throws UserError like capture_from_iphone, which is the default.
using CaptureFn = std::function<Source(const fs::path&, const Progress&, const CancelCheck&)>;

// The printer of an export's PDF copies, with what it keeps (a browser profile) below the
// working folder it is given; null when this computer has nothing that can print. The default
// runs the installed Chromium-family browser (export/pdf.h).
using PrinterFn = std::function<std::unique_ptr<PagePrinter>(const fs::path& work)>;

// What the export page lets the user choose beside the chats and the folder; as on the command
// line, at least one of `html`, `csv` and `json` should be set.
struct ExportChoices {
  bool include_media = true;
  bool include_archived = true;
  bool html = true;
  bool csv = true;
  bool json = false;
  bool pdf = false;  // PDF copies of the pages, which are then written too
  Lang lang = Lang::en;  // the pages' language: the window's
  std::string timezone{};  // the IANA zone of the times; empty for this computer's
};

// What the WindowApp takes from the world around it; tests put fakes here.
struct AppServices {
  Platform platform;
  std::shared_ptr<Desktop> desktop;    // required
  std::shared_ptr<const Clock> clock;  // required
  CaptureFn capture;                   // empty: capture_from_iphone
  PrinterFn printer{};                 // empty: the installed Chromium-family browser
};

// All the state of the window front end, shared by the request threads, the one task thread
// and the main thread.
//
// Locks: the Job has its own; the App's state lock guards `sources`, `extra`, `out_dir` and
// `chats`. The two are never held together, and neither while the engine runs. The opened data
// and its working folder belong to the tasks (which never overlap) and to close().
class WindowApp {
 public:
  // Creates the first working folder (throws std::system_error when it cannot).
  explicit WindowApp(AppServices services);
  // Waits for a running task, then closes.
  ~WindowApp();
  WindowApp(const WindowApp&) = delete;
  WindowApp& operator=(const WindowApp&) = delete;

  Job& job() { return job_; }
  PickQueue& pick_requests() { return pick_requests_; }
  const Platform& platform() const { return services_.platform; }
  Desktop& desktop() { return *services_.desktop; }

  // Copies of the shared lists, taken under the state lock.
  std::vector<Source> sources() const;
  // Why the last discovery skipped sources: their refusals, in discovery order.
  std::vector<Phrase> skipped_sources() const;
  std::vector<Chat> chats() const;
  fs::path out_dir() const;
  void set_out_dir(const fs::path& folder);
  // The current working folder; empty once closed.
  fs::path work_path() const;
  // The source the open data came from, as it was opened; absent without open data. Call it
  // while no task runs.
  std::optional<Source> opened_source() const;

  // The page's sign of life, in the clock's seconds.
  void ping() { last_ping_ = services_.clock->now(); }
  double last_ping() const { return last_ping_; }
  double now() const { return services_.clock->now(); }

  // Runs discovery and rebuilds `sources`: the hand-added sources first, in order, then the
  // discovered ones whose path none of them has, but for refused ones, whose refusals go to
  // `skipped_sources`. Never holds the lock while discovering.
  void refresh_sources();
  // Puts `source` at the front of the hand-added sources (dropping one with the same path),
  // rebuilds `sources` and returns its position there, 0.
  int add_source(Source source);

  // The three tasks; each runs on the job's thread and reports through the job.
  //
  // Opens the source at `index` of `sources` for app key `app` (backups only; other kinds keep
  // their own) into a fresh working folder and reads its chat list: {"chats": count}. Throws
  // UserError when the index no longer fits or the backup lacks the app, and whatever opening
  // and reading throw.
  Json open(std::int64_t index, const std::string& password, const std::string& app);
  // Captures the iPhone into the output folder's capture folder: {"index": its position}.
  Json capture();
  // Exports the opened source: {"path", "index", "chats", "messages", "media"}. `chat_pks`
  // absent selects every chat; `out_dir` empty means the App's output folder ("~" expanded
  // otherwise). "index" is empty without HTML; "messages" counts the CSV's records, or without
  // a CSV the reader's counts of the chats exported. With `pdf` the pages are written and
  // printed, each printed part reported (PRINTING_PDF). Throws UserError "Open a source first."
  // without open data; the UserError of check_export_target, as the command line does, and
  // with `pdf` and no printer the UserError NO_PDF_BROWSER (key "no_pdf_browser"), before
  // anything is written; ExportCancelled.
  Json run_export(const std::optional<std::vector<std::int64_t>>& chat_pks,
                  const ExportChoices& choices, const std::string& out_dir);

  // Whether an export can make PDF copies: the printer function gives a printer. Any thread.
  bool can_print() const;

  // Closes the opened data and deletes the working folder, ignoring errors. Call it when no
  // task can run any more; later calls do nothing.
  void close();

 private:
  AppServices services_;
  Job job_;
  PickQueue pick_requests_;
  std::atomic<double> last_ping_;

  mutable std::mutex state_;
  std::vector<Source> sources_;  // guarded by state_
  std::vector<Source> extra_;    // guarded by state_
  std::vector<Chat> chats_;      // guarded by state_
  fs::path out_dir_;             // guarded by state_
  fs::path work_path_;           // guarded by state_; the working folder of source_
  // Guarded by state_: the refusals of the sources that discovery skipped.
  std::vector<Phrase> skipped_;

  // Owned by the tasks and close().
  std::unique_ptr<SourceSession> source_;

  // Replaces the opened-source session with a fresh, closed one (or none).
  void renew_source(bool fresh);
};

// The page's view of a source: {"kind", "label", "device", "encrypted", "date", "product",
// "is_capture", "path", "app", "apps"}.
Json source_json(const Source& source);

}  // namespace talvex
