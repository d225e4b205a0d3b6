#include "export/export.h"


#include <ctime>
#include <map>

#include "export/csv.h"
#include "export/html.h"
#include "opening/whatsapp_data.h"
#include "platform/files.h"
#include "reading/ios_reader.h"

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

std::string last_component(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Two files are the same media when the copy kept the source's size and modification time.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2;
  auto size_a = fs::file_size(a, ec1), size_b = fs::file_size(b, ec2);
  if (ec1 || ec2 || size_a != size_b) return false;
  auto time_a = fs::last_write_time(a, ec1), time_b = fs::last_write_time(b, ec2);
  return !ec1 && !ec2 && time_a == time_b;
}

// The name under which `source` lands in the media folder: its own name, unless another file
// already has it; then "<stem> (2)<ext>" and onwards. An existing identical copy is reused.
std::string media_name(const fs::path& media_dir, const std::string& name, const fs::path& source,
                       bool& exists) {
  fs::path stem = fs::path(name).stem(), ext = fs::path(name).extension();
  for (int n = 1;; ++n) {
    std::string candidate =
        n == 1 ? name : stem.string() + " (" + std::to_string(n) + ")" + ext.string();
    fs::path target = media_dir / candidate;
    std::error_code ec;
    if (!fs::exists(target, ec)) {
      exists = false;
      return candidate;
    }
    if (same_file(source, target)) {
      exists = true;
      return candidate;
    }
  }
}

void export_media(WhatsAppData& data, std::vector<Message>& messages, const fs::path& chat_dir,
                  Counters& counters) {
  const fs::path media_dir = chat_dir / "media";
  // A message that shares several cards comes as one record per card, all with its pk: each
  // card keeps a file of its own, numbered in the order the records come.
  std::map<std::int64_t, int> cards;
  for (Message& m : messages) {
    if (m.kind == "contact" && !m.vcard.empty()) {
      create_folders(media_dir);
      const int n = ++cards[m.pk];
      std::string file = "contact-" + std::to_string(m.pk) +
                         (n == 1 ? std::string() : "-" + std::to_string(n)) + ".vcf";
      write_text_file(media_dir / file, m.vcard);
      m.export_file = "media/" + file;
      continue;
    }
    if (!m.media_local || m.media_local->empty()) continue;
    std::optional<fs::path> found = data.media->resolve(*m.media_local);
    std::string name = last_component(*m.media_local);
    if (!found || name.empty() || name == "." || name == "..") {
      ++counters.missing;
      continue;
    }
    try {
      create_folders(media_dir);
      bool exists = false;
      std::string target = media_name(media_dir, name, *found, exists);
      if (!exists) copy_file_with_times(*found, media_dir / target);
      m.export_file = "media/" + target;
      ++counters.copied;
    } catch (const std::system_error&) {
      ++counters.missing;
    }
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

}  // namespace

std::string export_name(const DateTime& now) { return "Talvex " + now.format("%Y-%m-%d %H.%M"); }

fs::path export_chats(WhatsAppData& data, const std::vector<Chat>& chats, const ExportOptions& opts,
                      const std::string& source_label, const Progress& progress,
                      const CancelCheck& cancelled) {
  const std::string name = export_name(local_now());
  const fs::path root = opts.out_dir / name;
  create_folders(root / "chats");

  const std::vector<const Chat*> selected = select_chats(chats, opts);
  const NameMap push = pushnames(data);
  std::int64_t total = 0;
  for (const Chat* chat : selected) total += chat->count;
  if (total == 0) total = 1;
  std::int64_t done = 0, exported_messages = 0;
  Counters counters;
  std::map<std::int64_t, std::int64_t> counts;

  std::optional<CsvWriter> all;
  std::string record;
  if (opts.csv) all.emplace(root / "all_messages.csv");
  for (std::size_t i = 0; i < selected.size(); ++i) {
    const Chat& chat = *selected[i];
    if (cancelled && cancelled()) throw ExportCancelled();
    if (progress) {
      progress("[" + std::to_string(i + 1) + "/" + std::to_string(selected.size()) + "] " +
                   chat.name,
               static_cast<double>(done) / static_cast<double>(total));
    }
    std::vector<Message> messages = load_messages(data, chat, push);
    const auto read = static_cast<std::int64_t>(messages.size());
    counts[chat.pk] = read;
    exported_messages += read;
    const fs::path chat_dir = root / "chats" / chat.folder;
    create_folders(chat_dir);
    if (opts.include_media) export_media(data, messages, chat_dir, counters);
    if (opts.html) write_text_file(chat_dir / "index.html", render_chat_html(chat, messages, name));
    if (opts.csv) {
      CsvWriter own(chat_dir / "messages.csv");
      for (const Message& m : messages) {
        format_message_record(chat, m, record);
        own.write_record(record);
        all->write_record(record);
      }
      own.close();
    }
    done += std::max(chat.count, read);
  }
  if (all) all->close();

  if (opts.html) {
    std::vector<Chat> listed;
    for (const Chat* chat : selected) listed.push_back(*chat);
    write_text_file(root / "index.html", render_index_html(listed, counts, name, source_label));
  }
  if (progress) progress(done_text(selected.size(), exported_messages, counters), 1.0);
  return root;
}

}  // namespace talvex
