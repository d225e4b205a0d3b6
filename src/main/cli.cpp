#include "main/cli.h"

#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <set>

#include "capture/capture.h"
#include "export/export.h"
#include "main/options.h"
#include "main/terminal_text.h"
#include "opening/open_source.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "reading/ios_reader.h"
#include "reading/naming.h"
#include "sources/apps.h"
#include "sources/discover.h"
#include "sources/recognise.h"

namespace talvex {
namespace {

int usage_error(std::ostream& err, const std::string& message) {
  err << usage_text() << "talvex: error: " << message << "\n";
  return 2;
}

void print_chat_list(std::ostream& out, const std::vector<Chat>& chats) {
  for (const Chat& chat : chats) {
    char columns[96];
    std::snprintf(columns, sizeof columns, "%6" PRId64 "  %-9s  %6" PRId64 "  ", chat.pk,
                  chat.kind.c_str(), chat.count);
    out << columns << chat.name << (chat.archived ? "  [archived]" : "") << "\n";
  }
}

// The keys of the chats whose lower-cased name contains one of the lower-cased needles.
std::set<std::int64_t> match_chats(const std::vector<Chat>& chats,
                                   const std::vector<std::string>& needles) {
  std::vector<std::string> lowered;
  for (const std::string& n : needles) lowered.push_back(unicode_lower(n));
  std::set<std::int64_t> keys;
  for (const Chat& chat : chats) {
    const std::string name = unicode_lower(chat.name);
    for (const std::string& n : lowered) {
      if (name.find(n) != std::string::npos) {
        keys.insert(chat.pk);
        break;
      }
    }
  }
  return keys;
}

// Which of "html" and "csv" a comma-separated format list asks for.
std::set<std::string> format_words(const std::string& value) {
  std::set<std::string> words;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = value.find(',', start);
    std::string piece(trim_space(value.substr(start, comma - start)));
    words.insert(unicode_lower(piece));
    if (comma == std::string::npos) return words;
    start = comma + 1;
  }
}

// The folder of "--out" ("~" expanded, relative to the current folder) or the default.
fs::path output_folder(const CliOptions& options, const Platform& platform) {
  return options.out ? fs::absolute(expand_user(*options.out, platform))
                     : default_out_dir(platform);
}

// Closes the opened data when the run leaves, before its working folder goes.
struct CloseOnExit {
  std::optional<WhatsAppData>& data;
  ~CloseOnExit() {
    if (data) data->close();
  }
};

// Opens the source in a fresh working folder, then lists or exports its chats. Every way out,
// an interrupt included, closes the data and deletes the working folder.
int export_run(const Source& source, const CliOptions& options, const Platform& platform,
               std::ostream& out, std::ostream& err) {
  WorkFolder work;
  InterruptCleanup on_interrupt(work.path());
  std::optional<WhatsAppData> data;
  CloseOnExit closer{data};
  try {
    data.emplace(open_source(source, options.password, work.path(), printing_progress(out)));
  } catch (const UserError& e) {
    err << "Error: " << e.what() << "\n";
    return 2;
  }
  const std::vector<Chat> chats = load_chats(*data);
  if (options.list_chats) {
    print_chat_list(out, chats);
    return 0;
  }
  ExportOptions opts;
  if (!options.chats.empty()) {
    opts.chat_pks = match_chats(chats, options.chats);
    if (opts.chat_pks->empty()) {
      err << "No chat matched --chat.\n";
      return 1;
    }
  }
  const std::set<std::string> formats = format_words(options.format);
  opts.html = formats.count("html") > 0;
  opts.csv = formats.count("csv") > 0;
  opts.include_media = !options.no_media;
  opts.include_archived = !options.no_archived;
  opts.out_dir = output_folder(options, platform);
  opts.source_folders = source_folders(source);
  try {
    const fs::path folder =
        export_chats(*data, chats, opts, source.label, printing_progress(out));
    out << "Export folder: " << folder.string() << std::endl;
  } catch (const UserError& e) {
    err << "Error: " << e.what() << "\n";
    return 2;
  }
  return 0;
}

// Captures the iPhone's messenger data into the capture folder, then exports it.
int capture_action(const CliOptions& options, const Platform& platform, std::ostream& out,
                   std::ostream& err) {
  Source source;
  try {
    source = capture_from_iphone(output_folder(options, platform) / CAPTURE_DIR_NAME,
                                 printing_progress(out));
  } catch (const UserError& e) {
    err << "Error: " << e.what() << "\n";
    return 2;
  }
  out << "Captured: " << source.path.string() << std::endl;
  source.app = options.app;
  return export_run(source, options, platform, out, err);
}

int run_actions(const std::vector<std::string>& args, const Platform& platform,
                std::ostream& out, std::ostream& err);

}  // namespace

Progress printing_progress(std::ostream& out) {
  return [&out](const std::string& message, std::optional<double>) {
    out << message << std::endl;
  };
}

int run_cli(const std::vector<std::string>& args, const Platform& platform, std::ostream& out,
            std::ostream& err) {
  // Chat names, device names, paths and messages all come from the source, which may hold
  // terminal escape sequences.
  TerminalStream shown_out(out), shown_err(err);
  return run_actions(args, platform, shown_out, shown_err);
}

namespace {

int run_actions(const std::vector<std::string>& args, const Platform& platform,
                std::ostream& out, std::ostream& err) {
  CliOptions options;
  try {
    options = parse_options(args);
  } catch (const UsageError& e) {
    return usage_error(err, e.what());
  }
  if (options.help) {
    out << help_text(default_out_dir(platform).string());
    return 0;
  }
  if (options.list) {
    print_source_list(out, discover_sources(platform));
    return 0;
  }
  if (options.capture) return capture_action(options, platform, out, err);
  if (!options.source) {
    return usage_error(err,
                       "--source or --capture is required (or run without arguments for the window)");
  }
  Source source;
  try {
    source = source_from_path(*options.source, options.app, platform);
  } catch (const SourceRefused& e) {
    err << e.what() << "\n";
    return 1;
  }
  return export_run(source, options, platform, out, err);
}

}  // namespace

int run_cli(const std::vector<std::string>& args) {
  return run_cli(args, current_platform(), std::cout, std::cerr);
}

}  // namespace talvex
