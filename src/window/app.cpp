#include "window/app.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <set>
#include <system_error>

#include "capture/capture.h"
#include "export/export.h"
#include "opening/open_source.h"
#include "platform/errors.h"
#include "reading/reader.h"
#include "sources/apps.h"
#include "sources/discover.h"
#include "sources/recognise.h"

namespace talvex {

WindowApp::WindowApp(AppServices services)
    : services_(std::move(services)),
      last_ping_(services_.clock->now()),
      out_dir_(default_out_dir(services_.platform)) {
  if (!services_.capture) {
    services_.capture = [](const fs::path& destination, const Progress& progress,
                           const CancelCheck& cancelled) {
      return capture_from_iphone(destination, progress, cancelled);
    };
  }
  renew_work_folder(true);
}

WindowApp::~WindowApp() {
  job_.shut_down();
  close();
}

std::vector<Source> WindowApp::sources() const {
  std::lock_guard lock(state_);
  return sources_;
}

std::vector<std::string> WindowApp::skipped_sources() const {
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

void WindowApp::renew_work_folder(bool fresh) {
  {
    std::lock_guard lock(state_);
    work_path_.clear();
  }
  work_.reset();
  if (!fresh) return;
  work_ = std::make_unique<WorkFolder>();
  std::lock_guard lock(state_);
  work_path_ = work_->path();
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
    bool added_by_hand = std::any_of(extra_.begin(), extra_.end(),
                                     [&](const Source& e) { return e.path == source.path; });
    if (!added_by_hand) merged.push_back(std::move(source));
  }
  sources_.swap(merged);
}

int WindowApp::add_source(Source source) {
  {
    std::lock_guard lock(state_);
    std::erase_if(extra_, [&](const Source& e) { return e.path == source.path; });
    extra_.insert(extra_.begin(), std::move(source));
  }
  refresh_sources();
  return 0;
}

Json WindowApp::open(std::int64_t index, const std::string& password, const std::string& app) {
  Source source;
  {
    std::lock_guard lock(state_);
    if (index < 0 || index >= static_cast<std::int64_t>(sources_.size())) {
      throw UserError("That source is no longer in the list. Choose it again.");
    }
    source = sources_[static_cast<std::size_t>(index)];
  }
  if (source.kind == SourceKind::backup) {
    if (source.apps &&
        std::find(source.apps->begin(), source.apps->end(), app) == source.apps->end()) {
      throw UserError("This backup contains no " + app_label(app) + " data.");
    }
    source.app = app;
  }
  reader_.reset();
  if (data_) {
    data_->close();
    data_.reset();
  }
  renew_work_folder(true);
  std::optional<std::string> secret;
  if (!password.empty()) secret = password;
  data_.emplace(open_source(source, secret, work_->path(), job_.progress_callback()));
  data_source_ = source;
  job_.progress("Reading chats …", std::nullopt);
  reader_ = open_reader(*data_);
  std::vector<Chat> chats = reader_->chats();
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
  if (!reader_) throw UserError("Open a source first.");
  ExportOptions opts;
  opts.out_dir = out_dir.empty() ? this->out_dir() : expand_user(out_dir, services_.platform);
  opts.include_media = choices.include_media;
  opts.include_archived = choices.include_archived;
  opts.html = choices.html;
  opts.csv = choices.csv;
  if (chat_pks) opts.chat_pks = std::set<std::int64_t>(chat_pks->begin(), chat_pks->end());
  if (data_source_) opts.source_folders = source_folders(*data_source_);
  const std::vector<Chat> chats = this->chats();
  const std::string label = data_source_ ? data_source_->label : std::string();
  const fs::path folder =
      export_chats(*reader_, chats, opts, label, job_.progress_callback(), job_.cancel_check());
  std::int64_t selected = 0, counted = 0;
  for (const Chat& chat : chats) {
    if (opts.chat_pks && opts.chat_pks->count(chat.pk) == 0) continue;
    if (chat.archived && !opts.include_archived) continue;
    ++selected;
    counted += chat.count;
  }
  const std::int64_t messages =
      opts.csv ? std::max<std::int64_t>(0, count_csv_records(folder / "all_messages.csv") - 1)
               : counted;
  Json result;
  result["path"] = folder.string();
  result["index"] = opts.html ? (folder / "index.html").string() : std::string();
  result["chats"] = selected;
  result["messages"] = messages;
  result["media"] = count_media_files(folder);
  return result;
}

void WindowApp::close() {
  reader_.reset();
  if (data_) {
    data_->close();
    data_.reset();
  }
  renew_work_folder(false);
}

Json source_json(const Source& source) {
  Json out;
  out["kind"] = source_kind_name(source.kind);
  out["label"] = source.label;
  out["device"] = source.device.empty() ? source.label : source.device;
  out["encrypted"] = source.encrypted;
  out["date"] = source.backup_date ? source.backup_date->format("%Y-%m-%d %H:%M") : "";
  out["product"] = "";
  const std::string path = source.path.string();
  out["is_capture"] = path.find(CAPTURE_DIR_NAME) != std::string::npos;
  out["path"] = path;
  out["app"] = source.app;
  out["apps"] = source.apps ? Json(*source.apps) : Json(nullptr);
  return out;
}

namespace {

// Counts CSV records a buffer at a time: a record ends at a line feed, or at a carriage return
// not followed by one, outside quotes. The spans between quotes are searched with memchr and
// std::count, which run far faster than a test of every byte.
class RecordCounter {
 public:
  void add(const char* p, std::size_t n) {
    const char* end = p + n;
    if (pending_cr_ && n > 0) {
      if (*p != '\n') ++records_;
      pending_cr_ = false;
    }
    while (p < end) {
      if (quoted_) {
        const char* close = static_cast<const char*>(std::memchr(p, '"', end - p));
        if (!close) return;
        quoted_ = false;
        p = close + 1;
        continue;
      }
      const char* open = static_cast<const char*>(std::memchr(p, '"', end - p));
      const char* stop = open ? open : end;
      if (stop > p) {
        records_ += std::count(p, stop, '\n');
        count_lone_crs(p, stop, end);
        open_record_ = stop[-1] != '\n' && stop[-1] != '\r';
      }
      if (!open) return;
      quoted_ = true;
      open_record_ = true;
      p = open + 1;
    }
  }
  std::int64_t finish() const {
    return records_ + (pending_cr_ ? 1 : 0) + (quoted_ || open_record_ ? 1 : 0);
  }

 private:
  void count_lone_crs(const char* p, const char* stop, const char* end) {
    for (const char* cr = static_cast<const char*>(std::memchr(p, '\r', stop - p)); cr;
         cr = static_cast<const char*>(std::memchr(cr + 1, '\r', stop - cr - 1))) {
      if (cr + 1 == end) {
        pending_cr_ = true;  // the next buffer tells
        return;
      }
      if (cr[1] != '\n') ++records_;
      if (cr + 1 == stop) return;
    }
  }

  std::int64_t records_ = 0;
  bool quoted_ = false;
  bool pending_cr_ = false;
  bool open_record_ = false;  // bytes of a record have come since the last line end
};

}  // namespace

std::int64_t count_csv_records(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return 0;
  std::vector<char> buffer(1 << 20);
  RecordCounter counter;
  bool first = true;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::size_t n = static_cast<std::size_t>(in.gcount());
    std::size_t skip = 0;
    if (first) {
      first = false;
      if (n >= 3 && std::memcmp(buffer.data(), "\xEF\xBB\xBF", 3) == 0) skip = 3;
    }
    counter.add(buffer.data() + skip, n - skip);
  }
  return counter.finish();
}

std::int64_t count_media_files(const fs::path& export_folder) {
  std::int64_t count = 0;
  std::error_code ec;
  for (fs::directory_iterator chat(export_folder / "chats", ec), end; !ec && chat != end;
       chat.increment(ec)) {
    std::error_code inner;
    for (fs::directory_iterator file(chat->path() / "media", inner), last; !inner && file != last;
         file.increment(inner)) {
      std::error_code kind;
      if (fs::is_regular_file(file->status(kind)) && !kind) ++count;
    }
  }
  return count;
}

}  // namespace talvex
