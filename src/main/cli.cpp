#include "main/cli.h"

#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <memory>
#include <set>

#include "capture/capture.h"
#include "export/page_text.h"
#include "export/pdf.h"
#include "export/source_session.h"
#include "export/target.h"
#include "main/options.h"
#include "main/progress_line.h"
#include "main/terminal_text.h"
#include "platform/browsers.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/path_text.h"
#include "platform/terminal.h"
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
                  chat_kind_word(chat.kind).data(), chat.count);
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

// What the parts of one run share.
struct Run {
  const CliOptions& options;
  const Platform& platform;
  std::ostream& out;  // the results
  std::ostream& err;  // errors and notes
  ProgressPrinter& progress;
};

bool wants_pdf(const CliOptions& options) { return format_words(options.format).count("pdf") > 0; }

ExportOptions export_options(const Run& run, const std::vector<Chat>& chats) {
  ExportOptions opts;
  if (!run.options.chats.empty()) opts.chat_pks = match_chats(chats, run.options.chats);
  const std::set<std::string> formats = format_words(run.options.format);
  // The PDF files are printed from the pages, which stay beside them.
  opts.html = formats.count("html") > 0 || formats.count("pdf") > 0;
  opts.csv = formats.count("csv") > 0;
  opts.json = formats.count("json") > 0;
  opts.include_media = !run.options.no_media;
  opts.include_archived = !run.options.no_archived;
  opts.timezone = run.options.timezone;
  opts.lang = lang_named(run.options.lang).value_or(Lang::en);
  opts.jobs = run.options.jobs ? run.options.jobs : default_jobs();
  opts.out_dir = output_folder(run.options, run.platform);
  opts.on_counts = run.progress.export_counts();
  return opts;
}

// Says that the run was interrupted, and where the unfinished export was left when there is
// one; returns the status the interrupt asks for.
int interrupted_run(const Run& run, int status, const fs::path& unfinished) {
  run.progress.end_line();
  run.err << "Interrupted.";
  if (!unfinished.empty())
    run.err << " The unfinished export was left in " << path_text(unfinished) << ".";
  run.err << std::endl;
  return status;
}

// Exports the session's chats; `interrupted` stops the export between messages, and the export
// then marks what it left.
int export_session(SourceSession& session, const CancelCheck& interrupted, const Run& run) {
  ExportOptions opts = export_options(run, session.chats());
  std::unique_ptr<PagePrinter> printer;
  if (wants_pdf(run.options)) {
    printer = chromium_printer(run.platform, session.work_path());
    opts.printer = printer.get();
  }
  if (opts.chat_pks && opts.chat_pks->empty()) {
    run.err << "No chat matched --chat.\n";
    return 1;
  }
  stop_if_asked(interrupted, "before the export");
  const ExportResult done = session.export_chats(opts, run.progress.export_reports(), interrupted);
  run.progress.summary(done.counts);
  run.out << "Export folder: " << path_text(done.folder) << std::endl;
  return 0;
}

// Opens the source into the session with `secret` (password or key), then lists or exports its
// chats; `interrupted` is heard between the blocks the opening copies and between the messages
// exported, and throws Stopped or ExportCancelled.
int open_and_export(SourceSession& session, const Source& source,
                    const std::optional<std::string>& secret, const CancelCheck& interrupted,
                    const Run& run) {
  session.open(source, secret, run.progress.steps(), interrupted);
  const std::vector<Chat>& chats = session.read_chats();
  stop_if_asked(interrupted, "after reading the chats");
  if (run.options.list_chats) {
    run.progress.end_line();
    if (chats.empty() && !run.options.quiet) run.err << NO_CHATS << "\n";
    print_chat_list(run.out, chats);
    return 0;
  }
  // Nothing would be written: an error rather than an empty folder that looks like an export.
  if (chats.empty()) throw UserError(NO_CHATS);
  return export_session(session, interrupted, run);
}

// Opens, lists or exports in a fresh working folder. Every way out, an interrupt included,
// closes the data and deletes the working folder. From the start an interrupt only asks the run
// to stop, and the run unwinds, closing every file, before the folder goes (Windows deletes no
// file that is still open); a step that does not hear it within the guard's grace is cut short
// by the guard's own cleanup.
int export_run(const Source& source, const std::optional<std::string>& secret, const Run& run) {
  SourceSession session;
  InterruptCleanup on_interrupt(session.work_path());
  on_interrupt.stop_gently();
  const CancelCheck interrupted = [&on_interrupt] { return on_interrupt.stopped_by() != 0; };
  try {
    return open_and_export(session, source, secret, interrupted, run);
  } catch (const Stopped&) {
    if (!on_interrupt.stopped_by()) throw;
    return interrupted_run(run, on_interrupt.stopped_by(), {});
  } catch (const ExportCancelled& e) {
    if (!on_interrupt.stopped_by()) throw;
    return interrupted_run(run, on_interrupt.stopped_by(), e.folder());
  }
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

// Checks the target, then exports with the secret the command line was given; when the source
// needs one and none was given, asks for it on the terminal (without echo) and tries once more
// with the answer.
int export_with_secret(const Source& source, const Run& run) {
  if (!run.options.list_chats && wants_pdf(run.options) && !installed_chromium(run.platform)) {
    throw UserError(NO_PDF_BROWSER);
  }
  if (!run.options.list_chats) {
    // Only a whole export's media are measured against the free space: a chosen few chats
    // may need a small part of them.
    check_export_target(output_folder(run.options, run.platform), source,
                        !run.options.no_media && run.options.chats.empty());
  }
  const std::optional<std::string> secret = given_secret(run.options, run.platform);
  try {
    return export_run(source, secret, run);
  } catch (const SecretNeeded& needed) {
    if (secret) throw;
    run.progress.end_line();
    run.out.flush();
    const bool key = needed.secret == SecretNeeded::Secret::android_key;
    std::optional<std::string> typed = read_secret_line(
        key ? "64-digit encryption key (from WhatsApp's end-to-end encrypted backup): "
            : "Backup password (the one chosen for encrypted backups, not the Apple ID): ");
    if (!typed) throw;
    return export_run(source, typed, run);
  }
}

// Captures the iPhone's messenger data into the capture folder, then exports it.
int capture_action(const Run& run) {
  Source source = capture_from_iphone(output_folder(run.options, run.platform) / CAPTURE_DIR_NAME,
                                      run.progress.steps());
  run.progress.note("Captured: " + path_text(source.path));
  source.app = run.options.app;
  return export_with_secret(source, run);
}

ProgressMode progress_mode(const CliOptions& options) {
  if (options.quiet) return ProgressMode::quiet;
  return error_is_terminal() ? ProgressMode::terminal : ProgressMode::log;
}

// Chooses and runs the action the arguments ask for. Throws what the ladder in run_cli turns
// into exit statuses.
int run_action(const std::vector<std::string>& args, const Platform& platform, std::ostream& out,
               std::ostream& err, std::ostream& progress_err) {
  if (!args.empty() && args.front() == "--serve") {
    if (std::optional<std::string> question = question_after_serve(args)) {
      return run_action({*question}, platform, out, err, progress_err);
    }
    throw UsageError("--serve must be the first argument");
  }
  const CliOptions options = parse_options(args);
  if (options.help) {
    out << help_text(path_text(default_out_dir(platform)));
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
  if (!options.capture && !options.source) {
    throw UsageError("--source or --capture is required (or run without arguments for the window)");
  }
  SteadyClock clock;
  ProgressPrinter progress(progress_err, clock, progress_mode(options));
  const Run run{options, platform, out, err, progress};
  if (options.capture) return capture_action(run);
  return export_with_secret(source_from_path(*options.source, options.app, platform), run);
}

int run_with_statuses(const std::vector<std::string>& args, const Platform& platform,
                      std::ostream& out, std::ostream& err, std::ostream& progress_err);

}  // namespace

std::optional<std::string> question_after_serve(const std::vector<std::string>& args) {
  if (args.empty() || args.front() != "--serve") return std::nullopt;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-h" || args[i] == "--help" || args[i] == "--version") return args[i];
  }
  return std::nullopt;
}

int run_cli(const std::vector<std::string>& args, const Platform& platform, std::ostream& out,
            std::ostream& err) {
  // Chat names, device names, paths and messages all come from the source, which may hold
  // terminal escape sequences.
  // Progress lines are filtered by their printer, which rewrites its line with a carriage
  // return that the filter would replace.
  TerminalStream shown_out(out), shown_err(err);
  return run_with_statuses(args, platform, shown_out, shown_err, err);
}

namespace {

// The one place where the command line's failures become its exit statuses.
int run_with_statuses(const std::vector<std::string>& args, const Platform& platform,
                      std::ostream& out, std::ostream& err, std::ostream& progress_err) {
  try {
    return run_action(args, platform, out, err, progress_err);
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
