#include "export/export.h"

#include <ctime>
#include <map>
#include <system_error>

#include "export/chat_pages.h"
#include "export/csv.h"
#include "export/html.h"
#include "export/media_folder.h"
#include "export/search_data.h"
#include "export/zone.h"
#include "opening/whatsapp_data.h"
#include "platform/files.h"
#include "platform/output_files.h"
#include "platform/text.h"
#include "reading/reader.h"
#include "sources/sqlite.h"

namespace talvex {
namespace {

struct Counters {
  std::int64_t copied = 0;
  std::int64_t missing = 0;
};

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
  ChatMedia(WhatsAppData& data, const fs::path& chat_dir, Counters& counters)
      : data_(data), folder_(chat_dir / "media"), counters_(counters) {}

  // Writes or copies the file of `m`, if it has one, and sets its export_file.
  void add(Message& m) {
    if (m.kind == MessageKind::contact && !m.vcard.empty()) {
      m.export_file = "media/" + folder_.add_card(m.pk, ++cards_[m.pk], m.vcard);
      return;
    }
    if (!m.media_local || m.media_local->empty()) return;
    std::optional<fs::path> found = data_.media->resolve(*m.media_local);
    std::string name(last_component(*m.media_local));
    if (!found || name.empty() || name == "." || name == "..") {
      ++counters_.missing;
      return;
    }
    try {
      m.export_file = "media/" + folder_.add_copy(name, *found);
      ++counters_.copied;
    } catch (const std::system_error&) {
      ++counters_.missing;
    }
  }

 private:
  WhatsAppData& data_;
  MediaFolder folder_;
  Counters& counters_;
  std::map<std::int64_t, int> cards_;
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

// An export inside the source would change the very folder it reads (a backup, the app's
// data), so it is refused before anything is written.
void refuse_export_into_source(const ExportOptions& opts) {
  const fs::path out = resolved(opts.out_dir);
  for (const fs::path& folder : opts.source_folders) {
    if (!is_within(out, resolved(folder))) continue;
    throw UserError("Cannot export into " + opts.out_dir.string() + ": it is inside the source " +
                    folder.string() + ", which Talvex only reads. Choose a folder outside it.");
  }
}

// A folder of this run's own: mkdir fails on any existing name, so an earlier export (or one
// running at the same moment in another process) is never written into; the next number is
// tried instead.
fs::path create_export_root(const fs::path& out_dir, const std::string& name) {
  create_folders(out_dir);
  for (int n = 1;; ++n) {
    const fs::path candidate = out_dir / (n == 1 ? name : name + " (" + std::to_string(n) + ")");
    if (make_new_folder(candidate)) return candidate;
  }
}

std::string done_text(std::size_t chats, std::int64_t messages, const Counters& counters) {
  std::string text = "Done: " + std::to_string(chats) + " chats, " + std::to_string(messages) +
                     " messages, " + std::to_string(counters.copied) + " media files";
  if (counters.missing) {
    text += ", " + std::to_string(counters.missing) + " media files not in the backup";
  }
  return text + ".";
}

// A CSV file written under a temporary name and given its own by finish().
struct CsvFile {
  explicit CsvFile(const fs::path& path) : partial(path), writer(partial.path()) {}
  void finish() {
    writer.close();
    partial.commit();
  }
  PartialPath partial;  // declared first: the writer closes its file before this removes it
  CsvWriter writer;
};

// What the chats of one run share.
struct Run {
  ChatReader& reader;
  const ExportOptions& opts;
  const std::string& name;
  const fs::path& root;
  const std::string& label;
  Counters counters;
  std::optional<CsvFile> all;
  std::string record;
  TimeZone zone;
  std::vector<SearchChat> searched;
};

// The reader gives times in this computer's zone; the export shows them in the chosen one.
void set_zone(const TimeZone& zone, Message& m) {
  if (!m.unix_time) return;
  int offset = 0;
  std::optional<DateTime> local = zone.local_at(*m.unix_time, offset);
  if (!local) return;
  m.when = local;
  m.utc_offset = offset;
}

// Exports one chat, message by message; returns how many messages it had.
std::int64_t export_chat(Run& run, const Chat& chat) {
  const fs::path chat_dir = run.root / "chats" / chat.folder;
  create_folders(chat_dir);
  std::optional<SearchFile> search;
  std::optional<ChatPages> page;
  if (run.opts.html) {
    const std::string script = std::string(SEARCH_FOLDER) + "/" +
                               std::to_string(run.searched.size() + 1) + ".js";
    search.emplace(run.root / script, chat);
    run.searched.push_back({chat.name, script});
    page.emplace(chat_dir, chat, run.reader.count_messages(chat),
                 PageSettings{run.zone.id(), run.opts.lang}, run.name, run.opts.page_messages,
                 &*search);
  }
  std::optional<CsvFile> own;
  if (run.opts.csv) own.emplace(chat_dir / "messages.csv");
  ChatMedia media(run.reader.data(), chat_dir, run.counters);
  std::int64_t read = 0;
  const MessageSink sink = [&](Message& m) {
    ++read;
    set_zone(run.zone, m);
    if (run.opts.include_media) media.add(m);
    if (page) page->add(m);
    if (own) {
      format_message_record(chat, m, run.record);
      own->writer.write_record(run.record);
      run.all->writer.write_record(run.record);
    }
  };
  run.reader.for_each_message(chat, sink, run.opts.text_cap);
  if (page) page->finish();
  if (own) own->finish();
  return read;
}

void write_export(Run& run, const std::vector<const Chat*>& selected, const Progress& progress,
                  const CancelCheck& cancelled) {
  std::int64_t total = 0;
  for (const Chat* chat : selected) total += chat->count;
  if (total == 0) total = 1;
  std::int64_t done = 0, exported_messages = 0;
  std::map<std::int64_t, std::int64_t> counts;
  if (run.opts.csv) run.all.emplace(run.root / "all_messages.csv");
  if (run.opts.html) create_folders(run.root / SEARCH_FOLDER);
  for (std::size_t i = 0; i < selected.size(); ++i) {
    const Chat& chat = *selected[i];
    if (cancelled && cancelled()) throw ExportCancelled();
    if (progress) {
      progress("[" + std::to_string(i + 1) + "/" + std::to_string(selected.size()) + "] " +
                   chat.name,
               static_cast<double>(done) / static_cast<double>(total));
    }
    const std::int64_t read = export_chat(run, chat);
    counts[chat.pk] = read;
    exported_messages += read;
    done += std::max(chat.count, read);
  }
  if (run.all) run.all->finish();
  if (run.opts.html) {
    write_whole_text_file(run.root / "search.js", SEARCH_JS, PAGE_LINE_BREAK);
    write_whole_text_file(run.root / "search.html",
                          render_search_html(run.searched, run.name, run.opts.lang),
                          PAGE_LINE_BREAK);
  }

  if (run.opts.html) {
    std::vector<Chat> listed;
    for (const Chat* chat : selected) listed.push_back(*chat);
    write_whole_text_file(run.root / "index.html",
                          render_index_html(listed, counts, run.name, run.label, run.opts.lang),
                          PAGE_LINE_BREAK);
  }
  fs::remove(run.root / INCOMPLETE_NOTE);
  if (progress) progress(done_text(selected.size(), exported_messages, run.counters), 1.0);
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
std::string left_in(std::string message, const fs::path& folder) {
  if (!message.ends_with('.')) message += '.';
  return message + " The unfinished export was left in " + folder.string() + ".";
}

// Rethrows the exception being handled with left_in's words added to its message, keeping its
// kind; call inside a catch block.
[[noreturn]] void rethrow_left_in(const fs::path& folder) {
  try {
    throw;
  } catch (const ExportCancelled&) {
    throw ExportCancelled(folder);
  } catch (const UserError& e) {
    throw UserError(left_in(e.what(), folder));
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
    : UserError(folder.empty() ? std::string("Export cancelled.")
                               : left_in("Export cancelled.", folder)) {}

std::string export_name(const DateTime& now) { return "Talvex " + now.format("%Y-%m-%d %H.%M"); }

std::vector<fs::path> source_folders(const Source& source) {
  std::vector<fs::path> folders;
  auto add = [&folders](const fs::path& folder) {
    folders.push_back(folder.empty() ? fs::path(".") : folder);
  };
  const fs::path db_folder = source.kind == SourceKind::android
                                 ? (source.database ? source.database->parent_path()
                                                    : source.path / "Databases")
                                 : source.path.parent_path();
  const std::string db_folder_name = db_folder.filename().string();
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
  refuse_export_into_source(opts);
  TimeZone zone = opts.timezone.empty() ? TimeZone::computer() : TimeZone::named(opts.timezone);
  const std::string name = export_name(local_now());
  const fs::path root = create_export_root(opts.out_dir, name);
  create_folders(root / "chats");

  try {
    // Removed when the run completes: a run that never gets there is marked inside its folder
    // even when the process ends without a word.
    write_whole_text_file(root / INCOMPLETE_NOTE,
                          incomplete_note("it was still being written when the program stopped"));
    Run run{reader, opts, name, root, source_label, {}, {}, {}, std::move(zone), {}};
    write_export(run, select_chats(chats, opts), progress, cancelled);
  } catch (...) {
    rethrow_left_in(mark_incomplete(root, stop_reason()));
  }
  return root;
}

}  // namespace talvex
