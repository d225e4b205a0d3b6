/*
 * Carries out the window's work of finding sources, opening one, capturing an iPhone and exporting
 * chats. A caller picks a source by its index in `sources_`; open() turns that into a session in
 * `source_`, which run_export() then reads, so open() has to succeed first. Lists and paths are
 * copied or swapped under `state_`, while discovery, capture, reading and export run outside it.
 * `source_` has no lock and relies on tasks not overlapping.
 */
#include "window/app.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <set>
#include <system_error>

#include "capture/capture.h"
#include "export/export.h"
#include "export/target.h"
#include "platform/browsers.h"
#include "platform/errors.h"
#include "platform/path_text.h"
#include "sources/apps.h"
#include "sources/discover.h"
#include "sources/recognise.h"

namespace talvex {

WindowApp::WindowApp(AppServices services)
    : services_(std::move(services)),
      last_ping_(services_.clock->now()),
      out_dir_(default_out_dir(services_.platform)) {
  // An empty function object means "use the default", so tests can set just the services they want
  // to replace.
  if (!services_.capture) {
    services_.capture = [](const fs::path& destination, const Progress& progress,
                           const CancelCheck& cancelled) {
      return capture_from_iphone(destination, progress, cancelled);
    };
  }
  if (!services_.printer) {
    // The platform is captured by value, so the function doesn't depend on this object. A null
    // result tells run_export() and can_print() that nothing here can print.
    services_.printer = [platform = services_.platform](const fs::path& work) {
      return installed_chromium(platform) ? chromium_printer(platform, work) : nullptr;
    };
  }
  renew_source(true);
}

WindowApp::~WindowApp() {
  // The job ends first because a running task may still be using `source_`, which close()
  // destroys.
  job_.shut_down();
  close();
}

std::vector<Source> WindowApp::sources() const {
  std::lock_guard lock(state_);
  return sources_;
}

std::vector<Phrase> WindowApp::skipped_sources() const {
  std::lock_guard lock(state_);
  return skipped_;
}

std::vector<Chat> WindowApp::chats() const {
  std::lock_guard lock(state_);
  return chats_;
}

fs::path WindowApp::out_dir() const {
  std::lock_guard lock(state_);
  return out_dir_;
}

void WindowApp::set_out_dir(const fs::path& folder) {
  std::lock_guard lock(state_);
  out_dir_ = folder;
}

fs::path WindowApp::work_path() const {
  std::lock_guard lock(state_);
  return work_path_;
}

std::optional<Source> WindowApp::opened_source() const {
  // A session can exist without being open: renew_source(true) makes a closed one, which open()
  // fills later.
  if (!source_ || !source_->is_open()) return std::nullopt;
  return source_->source();
}

void WindowApp::renew_source(bool fresh) {
  {
    // The path is cleared before its session goes, so other threads don't pick up a folder that is
    // being removed. If making the new session throws, `source_` stays null and the path empty.
    std::lock_guard lock(state_);
    work_path_.clear();
  }
  source_.reset();
  if (!fresh) return;
  source_ = std::make_unique<SourceSession>();
  std::lock_guard lock(state_);
  work_path_ = source_->work_path();
}

void WindowApp::refresh_sources() {
  std::vector<Source> found = discover_sources(services_.platform);
  std::lock_guard lock(state_);
  // The merge runs under the lock so that a source added meanwhile is never dropped; it only
  // compares paths.
  std::vector<Source> merged = extra_;
  skipped_.clear();
  for (Source& source : found) {
    if (source.refusal) {
      skipped_.push_back(*source.refusal);
      continue;
    }
    // With A added by hand and A and B discovered, the result is A, B: the hand-added entry wins
    // and keeps its place in front.
    bool added_by_hand = std::any_of(extra_.begin(), extra_.end(),
                                     [&](const Source& e) { return e.path == source.path; });
    if (!added_by_hand) merged.push_back(std::move(source));
  }
  sources_.swap(merged);
}

int WindowApp::add_source(Source source) {
  {
    std::lock_guard lock(state_);
    // Adding the same path again replaces the old entry and moves it to the front instead of
    // listing it twice.
    std::erase_if(extra_, [&](const Source& e) { return e.path == source.path; });
    extra_.insert(extra_.begin(), std::move(source));
  }
  // Called after the block above has let go of `state_`, since refresh_sources() locks it itself
  // and a std::mutex can't be locked twice by one thread.
  refresh_sources();
  return 0;
}

Json WindowApp::open(std::int64_t index, const std::string& password, const std::string& app) {
  Source source;
  {
    std::lock_guard lock(state_);
    // The sign is tested before the cast to an unsigned size. With three sources, 0 to 2 pass,
    // while -1 and 3 are refused.
    if (index < 0 || index >= static_cast<std::int64_t>(sources_.size())) {
      throw UserError(
          keyed("source_gone", "That source is no longer in the list. Choose it again."));
    }
    // Copied, because another thread may rebuild the list once the lock is released.
    source = sources_[static_cast<std::size_t>(index)];
  }
  if (source.kind == SourceKind::backup) {
    // Without a list of apps there is nothing to check against, and the requested key is taken as
    // given.
    if (source.apps &&
        std::find(source.apps->begin(), source.apps->end(), app) == source.apps->end()) {
      const std::string label = app_label(app);
      throw UserError(keyed("not_contained", "This backup contains no " + label + " data.",
                            {{"app", label}}));
    }
    source.app = app;
  }
  // Runs after the checks above, so a refused index or app leaves the previously opened data in
  // place.
  renew_source(true);
  std::optional<std::string> secret;
  if (!password.empty()) secret = password;
  source_->open(source, secret, job_.progress_callback());
  job_.progress(keyed("reading_chats", "Reading chats \u2026"), std::nullopt);
  std::vector<Chat> chats = source_->read_chats();
  // Counted before the swap, which leaves the previous list in `chats`.
  const std::size_t count = chats.size();
  {
    std::lock_guard lock(state_);
    chats_.swap(chats);
  }
  return Json{{"chats", count}};
}

Json WindowApp::capture() {
  const fs::path destination = out_dir() / CAPTURE_DIR_NAME;
  Source captured = services_.capture(destination, job_.progress_callback(), job_.cancel_check());
  // Discovery may list the new capture by itself, in which case its position is returned;
  // otherwise it is added by hand at the front.
  refresh_sources();
  {
    std::lock_guard lock(state_);
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      if (sources_[i].path == captured.path) return Json{{"index", i}};
    }
  }
  return Json{{"index", add_source(std::move(captured))}};
}

Json WindowApp::run_export(const std::optional<std::vector<std::int64_t>>& chat_pks,
                           const ExportChoices& choices, const std::string& out_dir) {
  if (!source_ || !source_->is_open()) throw UserError(keyed("open_first", "Open a source first."));
  ExportOptions opts;
  opts.out_dir = out_dir.empty() ? this->out_dir() : expand_user(out_dir, services_.platform);
  opts.include_media = choices.include_media;
  opts.include_archived = choices.include_archived;
  // The PDF copies are printed from the pages, which stay beside them.
  opts.html = choices.html || choices.pdf;
  opts.csv = choices.csv;
  opts.json = choices.json;
  opts.lang = choices.lang;
  opts.timezone = choices.timezone;
  // Checked before a printer is made or anything is written.
  check_export_target(opts.out_dir, source_->source(), opts.include_media);
  std::unique_ptr<PagePrinter> printer;
  if (choices.pdf) {
    // Owned by this function, since `opts` holds just a raw pointer; it has to outlive
    // export_chats().
    printer = services_.printer(source_->work_path());
    if (!printer) throw UserError(keyed("no_pdf_browser", NO_PDF_BROWSER));
    opts.printer = printer.get();
  }
  opts.jobs = default_jobs();
  // Duplicates collapse, so 3, 1, 3 selects chats 1 and 3. An empty list gives an empty set, which
  // differs from an absent one.
  if (chat_pks) opts.chat_pks = std::set<std::int64_t>(chat_pks->begin(), chat_pks->end());
  const ExportResult done =
      source_->export_chats(opts, job_.progress_callback(), job_.cancel_check());
  Json result;
  result["path"] = path_text(done.folder);
  // Tests `opts.html`, not the user's choice, so asking for PDF alone still gives the index page's
  // path.
  result["index"] = opts.html ? path_text(done.folder / "index.html") : std::string();
  result["chats"] = done.counts.chats;
  result["messages"] = done.counts.messages;
  result["media"] = done.counts.media_files;
  return result;
}

bool WindowApp::can_print() const { return services_.printer(work_path()) != nullptr; }

void WindowApp::close() { renew_source(false); }

Json source_json(const Source& source) {
  Json out;
  out["kind"] = source_kind_name(source.kind);
  out["label"] = source.label;
  out["device"] = source.device.empty() ? source.label : source.device;
  out["encrypted"] = source.encrypted;
  out["date"] = source.backup_date ? source.backup_date->format("%Y-%m-%d %H:%M") : "";
  out["product"] = "";
  const std::string path = path_text(source.path);
  out["is_capture"] = path.find(CAPTURE_DIR_NAME) != std::string::npos;
  out["path"] = path;
  out["app"] = source.app;
  // Null keeps a source without a list of apps distinct from one whose list is empty.
  out["apps"] = source.apps ? Json(*source.apps) : Json(nullptr);
  return out;
}

}  // namespace talvex
