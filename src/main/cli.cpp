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
#include "platform/terminal.h"
#include "reading/reader.h"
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

// Opens the source in a fresh working folder with `secret` (password or key), then lists or
// exports its chats. Every way out, an interrupt included, closes the data and deletes the
// working folder.
int export_run(const Source& source, const std::optional<std::string>& secret,
               const CliOptions& options, const Platform& platform, std::ostream& out,
               std::ostream& err) {
  WorkFolder work;
  InterruptCleanup on_interrupt(work.path());
  std::optional<WhatsAppData> data;
  CloseOnExit closer{data};
  data.emplace(open_source(source, secret, work.path(), printing_progress(out)));
  const std::unique_ptr<ChatReader> reader = open_reader(*data);
  const std::vector<Chat> chats = reader->chats();
  if (options.list_chats) {
    if (chats.empty()) err << NO_CHATS << "\n";
    print_chat_list(out, chats);
    return 0;
  }
  // Nothing would be written: an error rather than an empty folder that looks like an export.
  if (chats.empty()) throw UserError(NO_CHATS);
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
  opts.timezone = options.timezone;
  opts.lang = lang_named(options.lang).value_or(Lang::en);
  opts.out_dir = output_folder(options, platform);
  opts.source_folders = source_folders(source);
  const fs::path folder = export_chats(*reader, chats, opts, source.label, printing_progress(out));
  out << "Export folder: " << folder.string() << std::endl;
  return 0;
}

std::string without_line_break(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// The password or key the command line was given: "--password" as it is, "-" read as one line
// from standard input, or the first line of "--password-file"; absent when none was given.
std::optional<std::string> given_secret(const CliOptions& options, const Platform& platform) {
  if (options.password_file) {
    std::optional<std::string> text = read_file(expand_user(*options.password_file, platform));
    if (!text) throw UserError("Could not read the password file " + *options.password_file + ".");
    return without_line_break(text->substr(0, text->find('\n')));
  }
  if (options.password && *options.password == "-") {
    std::string line;
    if (!std::getline(std::cin, line)) throw UserError("No password came on standard input.");
    return without_line_break(line);
  }
  return options.password;
}

// Exports with the secret the command line was given; when the source needs one and none was
// given, asks for it on the terminal (without echo) and tries once more with the answer.
int export_with_secret(const Source& source, const CliOptions& options,
                       const Platform& platform, std::ostream& out, std::ostream& err) {
  const std::optional<std::string> secret = given_secret(options, platform);
  try {
    return export_run(source, secret, options, platform, out, err);
  } catch (const SecretNeeded& needed) {
    if (secret) throw;
    out.flush();
    const bool key = needed.secret == SecretNeeded::Secret::android_key;
    std::optional<std::string> typed = read_secret_line(
        key ? "64-digit encryption key (from WhatsApp's end-to-end encrypted backup): "
            : "Backup password (the one chosen for encrypted backups, not the Apple ID): ");
    if (!typed) throw;
    return export_run(source, typed, options, platform, out, err);
  }
}

// Captures the iPhone's messenger data into the capture folder, then exports it.
int capture_action(const CliOptions& options, const Platform& platform, std::ostream& out,
                   std::ostream& err) {
  Source source =
      capture_from_iphone(output_folder(options, platform) / CAPTURE_DIR_NAME, printing_progress(out));
  out << "Captured: " << source.path.string() << std::endl;
  source.app = options.app;
  return export_with_secret(source, options, platform, out, err);
}

// Chooses and runs the action the arguments ask for. Throws what the ladder in run_cli turns
// into exit statuses.
int run_action(const std::vector<std::string>& args, const Platform& platform, std::ostream& out,
               std::ostream& err) {
  if (!args.empty() && args.front() == "--serve") {
    if (std::optional<std::string> question = question_after_serve(args)) {
      return run_action({*question}, platform, out, err);
    }
    throw UsageError("--serve must be the first argument");
  }
  const CliOptions options = parse_options(args);
  if (options.help) {
    out << help_text(default_out_dir(platform).string());
    return 0;
  }
  if (options.version) {
    out << version_text();
    return 0;
  }
  if (options.list) {
    print_source_list(out, discover_sources(platform));
    return 0;
  }
  if (options.capture) return capture_action(options, platform, out, err);
  if (!options.source) {
    throw UsageError("--source or --capture is required (or run without arguments for the window)");
  }
  return export_with_secret(source_from_path(*options.source, options.app, platform), options,
                            platform, out, err);
}

int run_with_statuses(const std::vector<std::string>& args, const Platform& platform,
                      std::ostream& out, std::ostream& err);

}  // namespace

std::optional<std::string> question_after_serve(const std::vector<std::string>& args) {
  if (args.empty() || args.front() != "--serve") return std::nullopt;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-h" || args[i] == "--help" || args[i] == "--version") return args[i];
  }
  return std::nullopt;
}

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
  return run_with_statuses(args, platform, shown_out, shown_err);
}

namespace {

// The one place where the command line's failures become its exit statuses.
int run_with_statuses(const std::vector<std::string>& args, const Platform& platform,
                      std::ostream& out, std::ostream& err) {
  try {
    return run_action(args, platform, out, err);
  } catch (const UsageError& e) {
    return usage_error(err, e.what());
  } catch (const SourceRefused& e) {
    err << e.what() << "\n";
    return 2;
  } catch (const UserError& e) {
    out.flush();
    err << "Error: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    out.flush();
    err << failure_text(e) << "\n";
    return 1;
  }
}

}  // namespace

int run_cli(const std::vector<std::string>& args) {
  return run_cli(args, current_platform(), std::cout, std::cerr);
}

}  // namespace talvex
