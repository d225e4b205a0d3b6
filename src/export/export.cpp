#include "export/export.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "export/chat_pages.h"
#include "export/csv.h"
#include "export/html.h"
#include "export/json.h"
#include "export/media_folder.h"
#include "export/message_batches.h"
#include "export/pdf.h"
#include "export/search_data.h"
#include "export/zone.h"
#include "opening/media.h"
#include "opening/whatsapp_data.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/output_files.h"
#include "platform/path_text.h"
#include "platform/text.h"
#include "platform/text_scan.h"
#include "reading/reader.h"
#include "sources/sqlite.h"

namespace talvex {
namespace {

DateTime local_now() {
  return DateTime::local_from_unix(static_cast<double>(std::time(nullptr))).value_or(DateTime{});
}

std::vector<const Chat*> select_chats(const std::vector<Chat>& chats, const ExportOptions& opts) {
  std::vector<const Chat*> selected;
  for (const Chat& chat : chats) {
    if (opts.chat_pks && !opts.chat_pks->count(chat.pk)) continue;
    if (!opts.include_archived && chat.archived) continue;
    selected.push_back(&chat);
  }
  return selected;
}

// A message that shares several cards comes as one record per card, all with its pk: each card
// keeps a file of its own, numbered in the order the records come.
class ChatMedia {
 public:
  ChatMedia(WhatsAppData& data, const fs::path& chat_dir, ExportCounts& counts,
            const CancelCheck& stop)
      : data_(data), path_(chat_dir / "media"), folder_(path_), counts_(counts), stop_(stop) {}

  // Writes or copies the file of `m`, if it has one, and sets its export_file.
  void add(Message& m) {
    if (m.kind == MessageKind::contact && !m.vcard.empty()) {
      written(folder_.add_card(m.pk, ++cards_[m.pk], m.vcard), m);
      return;
    }
    if (!m.media_local || m.media_local->empty()) return;
    std::optional<fs::path> found = data_.media->resolve(*m.media_local, long_work_stop());
    std::string name(last_component(*m.media_local));
    if (!found || name.empty() || name == "." || name == "..") {
      ++counts_.media_missing;
      return;
    }
    try {
      written(folder_.add_copy(name, *found, long_work_stop()), m);
    } catch (const std::system_error&) {
      ++counts_.media_missing;
    }
  }

 private:
  // The stop as the work on one file asks it, once for its decryption and once for its
  // comparison with a file of its name and its copy: they ask at their start and after every
  // block, and the run's cancel is asked from the third ask on (in a plain copy, from the end of
  // its second block). A file of one block is done before that, so the cancel is asked only
  // where a file takes a while.
  CancelCheck long_work_stop() const {
    if (!stop_) return {};
    return [this, asks = 0]() mutable { return ++asks > 2 && stop_(); };
  }

  // Counts a file the first time it is named: add_copy gives an earlier copy's name again for
  // the same file.
  void written(const std::string& name, Message& m) {
    m.export_file = "media/" + name;
    if (!names_.insert(name).second) return;
    ++counts_.media_files;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path_ / utf8_path(name), ec);
    if (!ec) counts_.media_bytes += static_cast<std::int64_t>(size);
  }

  WhatsAppData& data_;
  fs::path path_;
  MediaFolder folder_;
  ExportCounts& counts_;
  const CancelCheck& stop_;
  std::map<std::int64_t, int> cards_;
  std::set<std::string> names_;
};

// A path with its links and ".." resolved as far as it exists, so that two spellings of one
// folder compare equal.
fs::path resolved(const fs::path& path) {
  const fs::path absolute = fs::absolute(path.empty() ? fs::path(".") : path);
  std::error_code ec;
  fs::path real = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : real;
}

// Is `inner` the folder `outer` or inside it? Both resolved; compared component by component,
// so that "/a/bc" is not taken to be inside "/a/b".
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto in = inner.begin();
  for (auto out = outer.begin(); out != outer.end(); ++out, ++in) {
    if (out->empty()) continue;  // the empty last component of a path ending in a separator
    if (in == inner.end() || *in != *out) return false;
  }
  return true;
}

// A folder of this run's own: mkdir fails on any existing name, so an earlier export (or one
// running at the same moment in another process) is never written into; the next number is
// tried instead.
fs::path create_export_root(const fs::path& out_dir, const std::string& name) {
  create_folders(out_dir);
  for (int n = 1;; ++n) {
    const fs::path candidate =
        out_dir / utf8_path(n == 1 ? name : name + " (" + std::to_string(n) + ")");
    if (make_new_folder(candidate)) return candidate;
  }
}

std::string counted(std::int64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What every CSV file begins with: the byte-order mark and the header row.
std::string csv_preamble() {
  CsvRow header;
  std::copy(CSV_FIELDS.begin(), CSV_FIELDS.end(), header.begin());
  std::string record;
  CsvWriter::format_record(header, record);
  std::string preamble = "\xEF\xBB\xBF";
  return preamble.append(record);
}

// A CSV file written under a temporary name and given its own by finish(), on the thread of
// `behind` when there is one (see PendingFile).
struct CsvFile {
  explicit CsvFile(const fs::path& path, WriteBehind* behind = nullptr)
      : file(path, FileAccess::everyone_reads, behind) {
    write_record(csv_preamble());
  }
  void write_record(const std::string& records) { file.write(records.data(), records.size()); }
  void finish() { file.commit(); }
  PendingFile file;
};

// What every chat of a run shares; read-only while the chats are written.
struct RunFrame {
  const ExportOptions& opts;
  const std::string& name;
  const fs::path& root;
  WriteBehind* behind = nullptr;  // where the chats' files are written, when not on their thread
};

// One thread's means of writing chats: its reader and its zone object.
struct ChatTools {
  ChatReader& reader;
  const TimeZone& zone;
};

// Where the work on one chat goes: its messages and media are counted in `counts`, its records
// also go to `all` when there is one, and `checkpoint` runs whenever counts.messages reaches a
// multiple of COUNTS_EVERY; `stop` is asked by the media copies between their blocks, a large
// video taking seconds. With `fan_out`, the chat's pages, CSV files and JSON file are each
// written on a thread of their own while this one reads.
struct ChatSink {
  ExportCounts& counts;
  CsvFile* all;
  const std::function<void()>& checkpoint;
  const CancelCheck& stop;
  bool fan_out = false;
};

// The reading of `unix_seconds` in the chosen zone, with its offset there, or, where that
// zone's reading is beyond DateTime's years, this computer's without an offset.
std::optional<DateTime> zone_reading(const TimeZone& zone, double unix_seconds,
                                     std::optional<int>& offset) {
  int seconds = 0;
  if (std::optional<DateTime> when = zone.local_at(unix_seconds, seconds)) {
    offset = seconds;
    return when;
  }
  return DateTime::local_from_unix(unix_seconds);
}

// The reader gives the instants; the export shows them in the chosen zone. An edit's time is
// converted on its own: a day later the zone's offset may be another than the message's.
void set_zone(const TimeZone& zone, Message& m) {
  if (m.unix_time) m.when = zone_reading(zone, *m.unix_time, m.utc_offset);
  if (m.edited_unix) {
    std::optional<int> offset;
    m.edited_when = zone_reading(zone, *m.edited_unix, offset);
  }
}

// "search/<n>.js": the search data of the `index`th chat of the run, from 0.
std::string search_script(std::size_t index) {
  return std::string(SEARCH_FOLDER) + "/" + std::to_string(index + 1) + ".js";
}

// The most threads that write the parts of one long chat's pages side by side once its
// messages are placed: the parts are copied from their bodies, which is mostly the disk's
// work, and several long chats may be finishing at once.
constexpr std::size_t PART_WRITERS = 4;

// A chat's records, formatted once for its own CSV file and the file of all messages: they
// gather in one buffer, which goes to both files whenever it is full and at the end.
struct CsvTaker {
  static constexpr std::size_t BATCH = 1 << 18;
  const Chat& chat;
  CsvFile& own;
  CsvFile* all;
  MessageRecords records;
  std::string batch;

  void take(const Message& m) {
    // Room for a full batch and the record that ends it, so that it never grows by copying.
    if (batch.capacity() < BATCH + BATCH / 4) batch.reserve(BATCH + BATCH / 4);
    records.append(chat, m, batch);
    if (batch.size() >= BATCH) write();
  }
  void write() {
    if (all) all->write_record(batch);
    own.file.hand(batch);
  }
};

// The files of one chat that take its messages one after another, whether on the reading
// thread or each on a thread of its own: every one sees the same messages in the same order,
// so the bytes are the same either way.
struct ChatFiles {
  std::optional<SearchFile> search;
  std::optional<ChatPages> page;
  std::optional<CsvFile> own;
  std::optional<CsvTaker> csv;
  std::optional<JsonMessagesFile> json;
  std::size_t part_writers = 1;  // the threads that write the pages' parts at the end

  ChatFiles(const RunFrame& run, const TimeZone& zone, const Chat& chat, std::size_t index,
            const fs::path& chat_dir, CsvFile* all) {
    if (run.opts.html) {
      search.emplace(run.root / search_script(index), chat, run.opts.lang, run.behind);
      page.emplace(chat_dir, chat, PageSettings{zone.id(), run.opts.lang}, run.name,
                   run.opts.page_messages, &*search, run.behind);
    }
    if (run.opts.csv) {
      own.emplace(chat_dir / "messages.csv", run.behind);
      csv.emplace(CsvTaker{chat, *own, all, {}, {}});
    }
    if (run.opts.json) json.emplace(chat_dir / "messages.json", chat, run.behind);
  }
  // What each file does with a message and at the end; they refer to this object.
  std::vector<MessageTaker> takers() {
    std::vector<MessageTaker> list;
    if (page) {
      list.push_back(
          {[this](const Message& m) { page->add(m); }, [this] { page->finish(part_writers); }});
    }
    if (csv)
      list.push_back({[this](const Message& m) { csv->take(m); },
                      [this] {
                        csv->write();
                        own->finish();
                      }});
    if (json)
      list.push_back({[this](const Message& m) { json->add(m); }, [this] { json->finish(); }});
    return list;
  }
};

// Exports the `index`th chat of the run, message by message; returns how many messages it had.
std::int64_t export_chat(const RunFrame& run, ChatTools& tools, const Chat& chat,
                         std::size_t index, const ChatSink& out) {
  const fs::path chat_dir = run.root / "chats" / utf8_path(chat.folder);
  create_folders(chat_dir);
  ChatFiles files(run, tools.zone, chat, index, chat_dir, out.all);
  if (out.fan_out) files.part_writers = std::min(run.opts.jobs, PART_WRITERS);
  const std::vector<MessageTaker> takers = files.takers();
  ChatMedia media(tools.reader.data(), chat_dir, out.counts, out.stop);
  // Declared after the files: its threads are joined before the files go.
  std::optional<TakerThreads> threads;
  if (out.fan_out && !takers.empty()) threads.emplace(takers);
  std::int64_t read = 0;
  const MessageSink sink = [&](Message& m) {
    ++read;
    if (++out.counts.messages % COUNTS_EVERY == 0) out.checkpoint();
    set_zone(tools.zone, m);
    // Walked once for what the pages, the search data and the records each need of it.
    if (!m.text.empty()) m.text_scan = scan_text(m.text);
    // The media's names go into the pages and the records, so they are found before the
    // message is handed on.
    if (run.opts.include_media) media.add(m);
    if (threads) {
      threads->put(m);
      return;
    }
    for (const MessageTaker& taker : takers) taker.take(m);
  };
  tools.reader.for_each_message(chat, sink, run.opts.text_cap);
  if (threads) {
    threads->finish();
  } else {
    for (const MessageTaker& taker : takers) taker.finish();
  }
  return read;
}

// The chat's last message's date as the export's zone reads it, like its messages'.
std::optional<DateTime> last_in_zone(const Chat& chat, const TimeZone& zone) {
  if (!chat.last_unix) return chat.last_date;
  int offset = 0;
  return zone.local_at(*chat.last_unix, offset);
}

Chat in_zone(Chat chat, const TimeZone& zone) {
  chat.last_date = last_in_zone(chat, zone);
  return chat;
}

// "[8/2000] Friend 8": the chat that is being written, as the command line has always shown it.
Phrase chat_phrase(std::size_t n, std::size_t of, const std::string& name) {
  return keyed("exporting_chat",
               "[" + std::to_string(n) + "/" + std::to_string(of) + "] " + name,
               {{"n", static_cast<std::int64_t>(n)},
                {"of", static_cast<std::int64_t>(of)},
                {"chat", name}});
}

// "PDF: chat 8 of 2000, part 2 of 3": the part of a chat's pages that goes to PDF now. The
// chat's name is left to the window, whose line has room for it.
Phrase printing_phrase(std::size_t n, std::size_t of, const std::string& name, std::size_t part,
                       std::size_t parts) {
  return keyed(std::string(PRINTING_PDF),
               "PDF: chat " + std::to_string(n) + " of " + std::to_string(of) + ", part " +
                   std::to_string(part) + " of " + std::to_string(parts),
               {{"n", static_cast<std::int64_t>(n)},
                {"of", static_cast<std::int64_t>(of)},
                {"chat", name},
                {"part", static_cast<std::int64_t>(part)},
                {"parts", static_cast<std::int64_t>(parts)}});
}

Phrase done_phrase(const ExportCounts& counts) {
  return keyed("export_done", "Done: " + counts_text(counts) + ".",
               {{"chats", static_cast<std::int64_t>(counts.chats)},
                {"messages", counts.messages},
                {"media", counts.media_files},
                {"missing", counts.media_missing}});
}

// The run as the caller's thread keeps it: the counts, the shared files and the reports.
struct Run {
  RunFrame frame;
  const std::string& label;
  const Progress& progress;
  const CancelCheck& cancelled;
  ExportCounts counts;
  std::optional<CsvFile> all;
  std::map<std::int64_t, std::int64_t> written;  // chat pk -> messages written
  std::int64_t done = 0;  // messages of the finished chats, as the progress fraction counts them
  std::int64_t reported = 0;  // counts.messages when on_counts was last called
  std::optional<WorkFolder> own_scratch;  // made when needed and opts.scratch is empty
  // With one thread, its files are written on a second one: see write_export. Destroyed first,
  // so that nothing queued outlives a run that fails.
  std::optional<WriteBehind> behind;

  void report_counts() {
    reported = counts.messages;
    if (frame.opts.on_counts) frame.opts.on_counts(counts);
  }
  // Between chats and every COUNTS_EVERY messages: the counts go out and a cancel is noticed
  // without waiting for the end of a long chat.
  void checkpoint() {
    if (cancelled && cancelled()) throw ExportCancelled();
    report_counts();
  }
  // The fraction of the run when the finished chats and `share` of the next one's messages
  // are done; never past the next chat's start.
  double fraction(double share) const {
    const std::int64_t total = std::max<std::int64_t>(counts.messages_total, 1);
    return (static_cast<double>(done) + share) / static_cast<double>(total);
  }
  void start_chat(const std::vector<const Chat*>& selected, std::size_t i) {
    checkpoint();
    if (progress) progress(chat_phrase(i + 1, selected.size(), selected[i]->name), fraction(0));
  }
  // Each part of the pages is reported as it goes to the printer, the chat's share of the
  // fraction divided among its parts; a part takes seconds, so a cancel is heard between them.
  void print_pages(const std::vector<const Chat*>& selected, std::size_t i, std::int64_t read) {
    if (!frame.opts.html || !frame.opts.printer) return;
    // The printer reads the chat's pages, which must be whole under their names first.
    if (frame.behind) frame.behind->finish();
    const Chat& chat = *selected[i];
    const double share = static_cast<double>(std::max(chat.count, read));
    print_chat_pdf(frame.root / "chats" / utf8_path(chat.folder), *frame.opts.printer,
                   scratch(), [&](std::size_t part, std::size_t parts) {
                     checkpoint();
                     if (!progress) return;
                     progress(printing_phrase(i + 1, selected.size(), chat.name, part, parts),
                              fraction(share * static_cast<double>(part - 1) /
                                       static_cast<double>(parts)));
                   });
  }
  const fs::path& scratch() {
    if (!frame.opts.scratch.empty()) return frame.opts.scratch;
    if (!own_scratch) own_scratch.emplace();
    return own_scratch->path();
  }
  void end_chat(const Chat& chat, std::int64_t read) {
    written[chat.pk] = read;
    done += std::max(chat.count, read);
    ++counts.chats;
  }
};

void write_one_by_one(Run& run, const std::vector<const Chat*>& selected, ChatReader& reader,
                      const TimeZone& zone) {
  ChatTools tools{reader, zone};
  CsvFile* all = run.all ? &*run.all : nullptr;
  const std::function<void()> checkpoint = [&run] { run.checkpoint(); };
  for (std::size_t i = 0; i < selected.size(); ++i) {
    run.start_chat(selected, i);
    const bool fan_out = run.frame.opts.jobs > 1 && selected[i]->count >= FAN_OUT_MESSAGES;
    std::int64_t read = 0;
    try {
      read = export_chat(run.frame, tools, *selected[i], i,
                         {run.counts, all, checkpoint, run.cancelled, fan_out});
    } catch (const Stopped&) {
      throw ExportCancelled();
    }
    run.print_pages(selected, i, read);
    run.end_chat(*selected[i], read);
  }
}

// A chat written on a worker thread, waiting for its turn on the caller's.
struct ChatDone {
  std::int64_t read = 0;
  ExportCounts counts;  // its media
  std::uintmax_t records = 0;  // bytes of its records in its own CSV file, after the preamble
};

// The records of a chat's own CSV file, copied into the file of all messages at `at`: they are
// the same records, and its thread wrote them there, so nothing waits for its turn in memory
// however far the other threads run ahead. Where they go is known once the chats before are
// taken; each copy then goes into its own range, so that those left when the last long chat
// ends run side by side on the threads that have no chat left (see ChatPool::wait).
struct RecordsCopy {
  fs::path from;  // the chat's own messages.csv
  fs::path to;    // the file of all messages under its temporary name
  std::uintmax_t at = 0;
  std::uintmax_t size = 0;
};

// The bytes of records in the CSV file a chat's thread has just written, after the byte-order
// mark and the header row it begins with.
std::uintmax_t records_in(const fs::path& own) {
  const std::uintmax_t size = fs::file_size(own);
  const std::size_t preamble = csv_preamble().size();
  if (size < preamble) throw std::logic_error(path_text(own) + " is shorter than a CSV header");
  return size - preamble;
}

// Thrown inside a worker's chat when the run is stopping; not a failure of its own.
struct PoolStopped {};

// Threads writing the chats of a run, each taking the next chat not yet taken, with a reader
// on a connection of its own. The caller's thread takes the finished chats in order. The
// destructor stops the threads and joins them, on every way out.
class ChatPool {
 public:
  ChatPool(const RunFrame& frame, ChatReader& reader, const std::vector<const Chat*>& chats,
           std::string zone_id, std::size_t jobs)
      : frame_(frame),
        reader_(reader),
        chats_(chats),
        zone_id_(std::move(zone_id)),
        jobs_(jobs),
        messages_from_(chats.size() + 1, 0) {
    for (std::size_t i = chats.size(); i-- > 0;)
      messages_from_[i] = messages_from_[i + 1] + std::max<std::int64_t>(chats[i]->count, 0);
    try {
      for (std::size_t i = 0; i < jobs; ++i) threads_.emplace_back([this] { work(); });
    } catch (...) {
      // The system would start no more: those started are joined before the error goes on.
      join();
      throw;
    }
  }
  ~ChatPool() { join(); }
  ChatPool(const ChatPool&) = delete;
  ChatPool& operator=(const ChatPool&) = delete;

  // No chat or copy is started after this, and the chats being written stop at their next
  // checkpoint.
  void stop() {
    const std::lock_guard<std::mutex> held(lock_);
    stopping_ = true;
    work_.notify_all();
  }
  // Has `copy` done by the caller's thread while it waits for a chat, or by a thread of the
  // pool that has no chat left to write.
  void copy(RecordsCopy copy) {
    const std::lock_guard<std::mutex> held(lock_);
    copies_.push_back(std::move(copy));
    ++copies_queued_;
    work_.notify_one();
  }
  // Once every chat is taken: waits until the copies given are done, calling `poll` on this
  // thread while it waits. Rethrows the first failure of any thread.
  void finish_copies(const std::function<void()>& poll) {
    std::unique_lock<std::mutex> held(lock_);
    no_more_copies_ = true;
    work_.notify_all();
    wait(held, poll, [this] { return copies_done_ == copies_queued_; });
  }
  // Messages read so far by all threads.
  std::int64_t messages_read() const { return read_.load(); }

  // The `i`th chat once it is written, calling `poll` on this thread while it waits. Rethrows
  // the first failure of any thread.
  ChatDone take(std::size_t i, const std::function<void()>& poll) {
    std::unique_lock<std::mutex> held(lock_);
    wait(held, poll, [&] { return done_.count(i) != 0; });
    const auto found = done_.find(i);
    ChatDone done = found->second;
    done_.erase(found);
    return done;
  }

 private:
  // How often the caller's thread asks its cancel predicate and reports counts while it waits.
  static constexpr std::chrono::milliseconds POLL_EVERY{20};

  void join() {
    stop();
    for (std::thread& thread : threads_) thread.join();
  }

  // Until `ready` (asked under `held`), calling `poll` without the lock every POLL_EVERY and
  // after every copy. The caller's thread does the copies given while it waits, as the pool's
  // threads write chats: copies there took their rendering's time, and writes into one file
  // take turns in the kernel.
  template <typename Ready>
  void wait(std::unique_lock<std::mutex>& held, const std::function<void()>& poll,
            const Ready& ready) {
    for (;;) {
      if (failure_) std::rethrow_exception(failure_);
      if (ready()) return;
      if (std::optional<RecordsCopy> copy = next_copy()) {
        held.unlock();
        run_copy(*copy);
        poll();
        held.lock();
        continue;
      }
      changed_.wait_for(held, POLL_EVERY);
      held.unlock();
      poll();
      held.lock();
    }
  }

  bool stopping() {
    const std::lock_guard<std::mutex> held(lock_);
    return stopping_;
  }

  // A thread's next piece of work: a chat not yet taken, else a copy.
  struct Task {
    std::optional<RecordsCopy> copy;
    std::size_t chat = 0;
  };
  // Takes the next task, waiting while there is none yet; none when the run is stopping, or
  // when every chat is taken and no copy is left or to come.
  std::optional<Task> next_task() {
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
      if (stopping_) return std::nullopt;
      if (next_ < chats_.size()) return Task{std::nullopt, next_++};
      if (std::optional<RecordsCopy> copy = next_copy()) return Task{std::move(copy)};
      if (no_more_copies_) return std::nullopt;
      work_.wait(held);
    }
  }

  // The copy given first and not yet begun, taken; under lock_.
  std::optional<RecordsCopy> next_copy() {
    if (stopping_ || copies_.empty()) return std::nullopt;
    RecordsCopy copy = std::move(copies_.front());
    copies_.pop_front();
    return copy;
  }

  void run_copy(const RecordsCopy& copy) {
    copy_range_into(copy.from, csv_preamble().size(), copy.size, copy.to, copy.at);
    const std::lock_guard<std::mutex> held(lock_);
    ++copies_done_;
    changed_.notify_all();
  }

  // A long chat that holds at least a thread's share of what is left would be the end of the
  // run on one core while the others have nothing more to take: its files get threads of
  // their own. At most a quarter of the jobs' chats fan out at once (fanned_), each adding a
  // thread per file.
  bool fans_out(std::size_t i) const {
    const std::int64_t count = chats_[i]->count;
    return count >= FAN_OUT_MESSAGES &&
           count * static_cast<std::int64_t>(jobs_) >= messages_from_[i];
  }

  void work() noexcept {
    try {
      MediaResolver* shared = reader_.data().media.get();
      WhatsAppData data = reader_.data().another_connection(
          shared ? std::make_unique<BorrowedMedia>(*shared) : nullptr);
      std::unique_ptr<ChatReader> reader = reader_.another(data);
      const TimeZone zone = TimeZone::named(zone_id_);
      ChatTools tools{*reader, zone};
      while (std::optional<Task> task = next_task()) {
        if (task->copy) {
          run_copy(*task->copy);
          continue;
        }
        ChatDone done = write(tools, task->chat);
        const std::lock_guard<std::mutex> held(lock_);
        done_.emplace(task->chat, done);
        changed_.notify_all();
      }
    } catch (const PoolStopped&) {
      // Another thread failed or the run was cancelled: the caller's thread says why.
    } catch (...) {
      const std::lock_guard<std::mutex> held(lock_);
      if (!failure_) failure_ = std::current_exception();
      stopping_ = true;
      changed_.notify_all();
      work_.notify_all();
    }
  }

  ChatDone write(ChatTools& tools, std::size_t i) {
    ChatDone done;
    const std::function<void()> checkpoint = [this] {
      read_ += COUNTS_EVERY;
      if (stopping()) throw PoolStopped();
    };
    // The caller's thread stops the pool when it hears the run's cancel.
    const CancelCheck stop = [this] { return stopping(); };
    const FanOutLimit::Place fan(fanned_, fans_out(i));
    try {
      done.read = export_chat(frame_, tools, *chats_[i], i,
                              {done.counts, nullptr, checkpoint, stop, fan.held()});
    } catch (const Stopped&) {
      throw PoolStopped();
    }
    read_ += done.read % COUNTS_EVERY;
    if (frame_.opts.csv)
      done.records =
          records_in(frame_.root / "chats" / utf8_path(chats_[i]->folder) / "messages.csv");
    // A long chat's buffers, freed amid what the thread keeps (its connection's cache, the
    // reader's records), and those of the threads it fanned out to, which have ended, would
    // otherwise stay resident in their arenas: together the arenas would hold what each one's
    // longest chats ever needed, more the longer the run.
    if (chats_[i]->count >= FAN_OUT_MESSAGES) return_free_memory();
    return done;
  }

  const RunFrame& frame_;
  ChatReader& reader_;
  const std::vector<const Chat*>& chats_;
  std::string zone_id_;
  std::size_t jobs_;
  std::vector<std::int64_t> messages_from_;  // [i]: the listed messages of chats i and after
  // A quarter of the jobs fan out at most: each adds a thread per file, so the run then has up
  // to about twice its jobs' threads, and the rings of no more chats than that.
  FanOutLimit fanned_{std::max<std::size_t>(jobs_ / 4, 1)};
  std::atomic<std::int64_t> read_{0};
  std::mutex lock_;  // guards what follows
  std::condition_variable changed_;  // for the caller's thread: a chat or copy done, a failure
  std::condition_variable work_;     // for the pool's threads: a copy given, the end
  std::size_t next_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::map<std::size_t, ChatDone> done_;  // written and not yet taken: only those ahead
  std::deque<RecordsCopy> copies_;        // given and not yet begun: one per chat taken at most
  std::size_t copies_queued_ = 0;
  std::size_t copies_done_ = 0;
  bool no_more_copies_ = false;
  std::vector<std::thread> threads_;  // last: joined before the rest goes
};

// `after_chats` runs once every chat and its records are written, while the pool's threads let
// go of their connections and readers, which took a few milliseconds at the end of a run.
void write_in_parallel(Run& run, const std::vector<const Chat*>& selected, ChatReader& reader,
                       const TimeZone& zone, const std::function<void()>& after_chats) {
  ChatPool pool(run.frame, reader, selected, zone.id(),
                std::min(run.frame.opts.jobs, selected.size()));
  const std::function<void()> poll = [&] {
    run.counts.messages = std::max(run.counts.messages, pool.messages_read());
    if (run.cancelled && run.cancelled()) {
      // New chats stop at once, not only once the cancel has unwound to the pool's end, while
      // the threads go on taking chats.
      pool.stop();
      throw ExportCancelled();
    }
    if (run.counts.messages - run.reported >= COUNTS_EVERY) run.report_counts();
  };
  // The file of all messages holds its preamble; each chat's records follow those before it.
  std::uintmax_t records_end = 0;
  if (run.all) {
    run.all->file.flush();
    records_end = csv_preamble().size();
  }
  for (std::size_t i = 0; i < selected.size(); ++i) {
    run.start_chat(selected, i);
    ChatDone done = pool.take(i, poll);
    if (run.all) {
      pool.copy({run.frame.root / "chats" / utf8_path(selected[i]->folder) / "messages.csv",
                 run.all->file.temp_path(), records_end, done.records});
      records_end += done.records;
    }
    run.counts.media_files += done.counts.media_files;
    run.counts.media_bytes += done.counts.media_bytes;
    run.counts.media_missing += done.counts.media_missing;
    run.counts.messages = std::max(run.counts.messages, pool.messages_read());
    run.print_pages(selected, i, done.read);
    run.end_chat(*selected[i], done.read);
  }
  pool.finish_copies(poll);
  after_chats();
}

// `path` written through a PageWriter by `write`, never held whole.
template <typename Write>
void write_page_file(const fs::path& path, const Write& write) {
  PendingTextFile file(path, PAGE_LINE_BREAK);
  PageWriter out([&file](std::string_view piece) { file.write(piece); });
  write(out);
  out.finish();
  file.commit();
}

// The index and search pages: their lines grow with the chats, so they go to their files as
// they are made, and each chat's last date is read in the export's zone as its line is made.
void write_list_pages(const Run& run, const std::vector<const Chat*>& selected,
                      const TimeZone& zone) {
  const ExportOptions& opts = run.frame.opts;
  write_whole_text_file(run.frame.root / "search.js", SEARCH_JS, PAGE_LINE_BREAK);
  write_page_file(run.frame.root / "search.html", [&](PageWriter& out) {
    const SearchEntry entry = [&](std::size_t i) {
      return SearchChat{selected[i]->name, search_script(i)};
    };
    write_search_html(out, selected.size(), entry, run.frame.name, opts.lang);
  });
  write_page_file(run.frame.root / "index.html", [&](PageWriter& out) {
    const LastDate last = [&](const Chat& chat) { return last_in_zone(chat, zone); };
    write_index_html(out, selected, last, run.written, run.frame.name, run.label, opts.lang);
  });
}

// What follows the chats: the file of all messages under its name, the files the chats' own
// went to on a second thread, and the lists of the chats.
void write_after_chats(Run& run, const std::vector<const Chat*>& selected, const TimeZone& zone) {
  const ExportOptions& opts = run.frame.opts;
  if (run.all) run.all->finish();
  if (run.behind) run.behind->finish();
  if (opts.html) write_list_pages(run, selected, zone);
  if (opts.json) {
    std::vector<Chat> listed;
    for (const Chat* chat : selected) listed.push_back(in_zone(*chat, zone));
    write_whole_text_file(
        run.frame.root / "export.json",
        json_export(listed, run.written, run.frame.name, run.label, zone.id()),
        PAGE_LINE_BREAK);
  }
}

void write_export(Run& run, const std::vector<const Chat*>& selected, ChatReader& reader,
                  const TimeZone& zone) {
  const ExportOptions& opts = run.frame.opts;
  run.counts.chats_total = selected.size();
  for (const Chat* chat : selected) run.counts.messages_total += chat->count;
  // One thread that renders the chats waits for the system to take every byte it writes; a
  // second one takes them instead. Several threads already write while the others render, and
  // a chat that has the run to itself on several has its files written on threads of their own.
  if (opts.jobs <= 1) {
    run.behind.emplace();
    run.frame.behind = &*run.behind;
  }
  if (opts.csv) run.all.emplace(run.frame.root / "all_messages.csv", run.frame.behind);
  if (opts.html) create_folders(run.frame.root / SEARCH_FOLDER);
  const std::function<void()> after_chats = [&] { write_after_chats(run, selected, zone); };
  if (opts.jobs > 1 && selected.size() > 1) {
    write_in_parallel(run, selected, reader, zone, after_chats);
  } else {
    write_one_by_one(run, selected, reader, zone);
    after_chats();
  }
  fs::remove(run.frame.root / INCOMPLETE_NOTE);
  run.report_counts();
  if (run.progress) run.progress(done_phrase(run.counts), 1.0);
}

std::string incomplete_note(const std::string& why) {
  return "This export is incomplete: " + why +
         ".\nIt may lack chats, messages and media files. Export again for a whole copy.\n";
}

// Why the run that is failing right now stopped, for the note; call inside a catch block.
std::string stop_reason() {
  try {
    throw;
  } catch (const ExportCancelled&) {
    return "it was cancelled";
  } catch (const std::exception& e) {
    return std::string("it failed (") + e.what() + ")";
  } catch (...) {
    return "it failed";
  }
}

// Renames the folder of a stopped run to "<name> (incomplete)" (or " (incomplete 2)", ...: an
// older one is never replaced) and writes the note saying why; returns where the folder is now.
// A folder that cannot be renamed keeps its name and gets the note all the same.
fs::path mark_incomplete(const fs::path& root, const std::string& why) noexcept {
  fs::path folder = root;
  for (int n = 1; n < 100; ++n) {
    fs::path candidate = root;
    candidate += n == 1 ? std::string(INCOMPLETE_SUFFIX)
                        : " (incomplete " + std::to_string(n) + ")";
    std::error_code ec;
    if (fs::exists(fs::symlink_status(candidate, ec))) continue;
    fs::rename(root, candidate, ec);
    if (!ec) folder = candidate;
    break;
  }
  try {
    write_whole_text_file(folder / INCOMPLETE_NOTE, incomplete_note(why));
  } catch (...) {
    // The note written when the run started is still there.
  }
  return folder;
}

// A file-system error with where the unfinished export lies added to its message.
class ExportFileError : public std::system_error {
 public:
  ExportFileError(const std::system_error& e, const std::string& message)
      : std::system_error(e.code()), message_(message) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// `message` as a sentence followed by where the unfinished export was left.
// The message with the folder of the unfinished export named after it; a keyed message keeps its
// key and gains the folder as its "left_in" value.
Phrase left_in(Phrase message, const fs::path& folder) {
  if (!message.text.ends_with('.')) message.text += '.';
  message.text += " The unfinished export was left in " + path_text(folder) + ".";
  if (!message.key.empty()) message.values.emplace_back("left_in", path_text(folder));
  return message;
}

// Rethrows the exception being handled with left_in's words added to its message, keeping its
// kind; call inside a catch block.
[[noreturn]] void rethrow_left_in(const fs::path& folder) {
  try {
    throw;
  } catch (const ExportCancelled&) {
    throw ExportCancelled(folder);
  } catch (const UserError& e) {
    throw UserError(left_in(e.phrase(), folder));
  } catch (const DatabaseError& e) {
    throw DatabaseError(left_in(e.what(), folder));
  } catch (const std::system_error& e) {
    throw ExportFileError(e, left_in(e.what(), folder));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw std::runtime_error(left_in(e.what(), folder));
  }
}

}  // namespace

ExportCancelled::ExportCancelled(const fs::path& folder)
    : UserError(folder.empty() ? keyed("export_cancelled", "Export cancelled.")
                               : left_in(keyed("export_cancelled", "Export cancelled."), folder)),
      folder_(folder) {}

// An export inside the source would change the very folder it reads (a backup, the app's
// data), so it is refused before anything is written.
void refuse_export_into_source(const fs::path& out_dir,
                               const std::vector<fs::path>& source_folders) {
  const fs::path out = resolved(out_dir);
  for (const fs::path& folder : source_folders) {
    if (!is_within(out, resolved(folder))) continue;
    throw UserError(keyed("target_in_source",
                          "Cannot export into " + path_text(out_dir) +
                              ": it is inside the source " + path_text(folder) +
                              ", which Talvex only reads. Choose a folder outside it.",
                          {{"target", path_text(out_dir)}, {"source", path_text(folder)}}));
  }
}

std::string counts_text(const ExportCounts& counts) {
  std::string text = counted(static_cast<std::int64_t>(counts.chats), "chat", "chats") + ", " +
                     counted(counts.messages, "message", "messages") + ", " +
                     counted(counts.media_files, "media file", "media files");
  if (counts.media_missing) {
    text +=
        ", " + counted(counts.media_missing, "media file", "media files") + " not in the backup";
  }
  return text;
}

std::size_t default_jobs() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

std::string export_name(const DateTime& now) { return "Talvex " + now.format("%Y-%m-%d %H.%M"); }

std::vector<fs::path> source_folders(const Source& source) {
  std::vector<fs::path> folders;
  auto add = [&folders](const fs::path& folder) {
    folders.push_back(folder.empty() ? fs::path(".") : folder);
  };
  fs::path db_folder = source.kind == SourceKind::android
                                 ? (source.database ? source.database->parent_path()
                                                    : source.path / "Databases")
                                 : source.path.parent_path();
  // A file named without a folder lies in the current one, which recognition calls ".".
  if (db_folder.empty()) db_folder = ".";
  const std::string db_folder_name = path_text(db_folder.filename());
  if (source.kind == SourceKind::backup) {
    add(source.path);
  } else if (source.kind == SourceKind::mac) {
    add(db_folder);
  } else if (source.kind == SourceKind::android &&
             (db_folder_name == "Databases" || db_folder_name == "databases")) {
    add(source.path);
  } else if (source.kind == SourceKind::db && source.media_root &&
             *source.media_root != db_folder) {
    // A store beside its "Message" folder is an app's own folder (a copied container or an
    // extraction), not a database that was merely saved somewhere.
    add(db_folder);
  }
  if (source.kind == SourceKind::android && source.media_root &&
      is_folder(*source.media_root / "Media")) {
    add(*source.media_root);
  }
  return folders;
}

fs::path export_chats(ChatReader& reader, const std::vector<Chat>& chats,
                      const ExportOptions& opts, const std::string& source_label,
                      const Progress& progress, const CancelCheck& cancelled) {
  refuse_export_into_source(opts.out_dir, opts.source_folders);
  TimeZone zone = opts.timezone.empty() ? TimeZone::computer() : TimeZone::named(opts.timezone);
  const std::string name = export_name(local_now());
  const fs::path root = create_export_root(opts.out_dir, name);
  create_folders(root / "chats");

  try {
    // Removed when the run completes: a run that never gets there is marked inside its folder
    // even when the process ends without a word.
    write_whole_text_file(root / INCOMPLETE_NOTE,
                          incomplete_note("it was still being written when the program stopped"));
    Run run{{opts, name, root}, source_label, progress, cancelled, {}, {}, {}, 0, 0, {}, {}};
    write_export(run, select_chats(chats, opts), reader, zone);
  } catch (...) {
    rethrow_left_in(mark_incomplete(root, stop_reason()));
  }
  return root;
}

}  // namespace talvex
