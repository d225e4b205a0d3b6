/*
 * Turns the argument list into CliOptions and writes the usage and help texts, all from the one
 * table in option_table. For each argument parse_options looks up a row with find_option, lets the
 * row's `takes` decide where the value comes from, and calls the row's `apply` to check and store
 * it. usage_text and help_text walk the same rows, so a new row is parsed and documented at once,
 * and the table's order is the printed order. Input that does not fit leaves as a UsageError. A
 * repeated value option keeps its last value, except "--chat", which collects them.
 */
#include "main/options.h"

#include <functional>

#include "export/page_text.h"
#include "platform/text.h"
#include "reading/naming.h"

#include "sources/apps.h"

namespace talvex {
namespace {

enum class Takes { flag, value };

// One row of the table: how an option is written, parsed, stored and described.
struct OptionDef {
  const char* name;
  Takes takes;
  // Empty for a flag; empty on an option that takes a value, it makes metavar() show the app keys.
  const char* metavar;
  // Null for "--out" alone, whose text needs the default folder that help_text is given at run
  // time.
  const char* help;
  // Receives an empty string for a flag, and may throw UsageError for a value it does not accept.
  std::function<void(CliOptions&, const std::string&)> apply;
};

// Keys a and b give "{a,b}".
std::string app_choices() {
  std::string s;
  for (const App& app : APPS) s += (s.empty() ? "" : ",") + std::string(app.key);
  return "{" + s + "}";
}

// A "--jobs" value: a whole number from 1 to 1024.
std::size_t jobs_count(const std::string& value) {
  // Stays 0 for text that is not a number, so that such text fails the range check below and
  // shares its message.
  std::size_t n = 0;
  // std::stoul would accept signs and leading spaces and throw its own exception on huge numbers;
  // the digit and length checks keep both away from it. "0008" passes as 8, while "00008" is too
  // long.
  const bool digits = !value.empty() && value.size() <= 4 &&
                      value.find_first_not_of("0123456789") == std::string::npos;
  if (digits) n = std::stoul(value);
  if (n < 1 || n > 1024) {
    throw UsageError("argument --jobs: invalid value: '" + value +
                     "' (give a whole number from 1 to 1024)");
  }
  return n;
}

// Built at the first call and kept until the program ends, so the references and pointers
// find_option takes into it stay valid.
const std::vector<OptionDef>& option_table() {
  static const std::vector<OptionDef> table = {
      {"--help", Takes::flag, "", "show this help message and exit",
       [](CliOptions& o, const std::string&) { o.help = true; }},
      {"--version", Takes::flag, "", "show the program's version and exit",
       [](CliOptions& o, const std::string&) { o.version = true; }},
      {"--list", Takes::flag, "", "list iPhone backups / WhatsApp data found on this computer",
       [](CliOptions& o, const std::string&) { o.list = true; }},
      {"--source", Takes::value, "SOURCE",
       "'mac', an iPhone backup folder, a ChatStorage.sqlite file, or an Android WhatsApp folder",
       [](CliOptions& o, const std::string& v) { o.source = v; }},
      {"--capture", Takes::flag, "",
       "read WhatsApp straight from a connected iPhone (keeps only WhatsApp on disk), then export",
       [](CliOptions& o, const std::string&) { o.capture = true; }},
      {"--app", Takes::value, "", "which app: whatsapp (default) or business",
       [](CliOptions& o, const std::string& v) {
         for (const App& app : APPS) {
           if (app.key == v) {
             o.app = v;
             return;
           }
         }
         // Reached only when no key equals the value; the message lists the keys from APPS, so it
         // follows that table.
         std::string choices;
         for (const App& app : APPS) {
           choices += (choices.empty() ? "'" : ", '") + std::string(app.key) + "'";
         }
         throw UsageError("argument --app: invalid choice: '" + v + "' (choose from " + choices +
                          ")");
       }},
      {"--password", Takes::value, "PASSWORD",
       "backup password (encrypted iPhone backups) or the 64-digit key (Android); '-' reads it "
       "from standard input; asked for on a terminal when needed and not given",
       [](CliOptions& o, const std::string& v) { o.password = v; }},
      {"--password-file", Takes::value, "FILE",
       "read the password or key from the first line of FILE",
       [](CliOptions& o, const std::string& v) { o.password_file = v; }},
      {"--out", Takes::value, "OUT", nullptr,
       [](CliOptions& o, const std::string& v) { o.out = v; }},
      {"--chat", Takes::value, "CHAT", "only export chats whose name contains this (repeatable)",
       [](CliOptions& o, const std::string& v) { o.chats.push_back(v); }},
      {"--list-chats", Takes::flag, "", "list the chats in the source and exit",
       [](CliOptions& o, const std::string&) { o.list_chats = true; }},
      {"--no-media", Takes::flag, "", "skip media files",
       [](CliOptions& o, const std::string&) { o.no_media = true; }},
      {"--no-archived", Takes::flag, "", "skip archived chats",
       [](CliOptions& o, const std::string&) { o.no_archived = true; }},
      {"--quiet", Takes::flag, "", "print only errors and the export folder",
       [](CliOptions& o, const std::string&) { o.quiet = true; }},
      {"--timezone", Takes::value, "ZONE",
       "show times in this zone, such as Europe/London or UTC (default: this computer's)",
       [](CliOptions& o, const std::string& v) { o.timezone = v; }},
      {"--lang", Takes::value, "{en,ar}", "the language of the exported pages (default: en)",
       [](CliOptions& o, const std::string& v) {
         // Checked here because export_options falls back to English for a name it does not know,
         // which would hide a typing error.
         if (!lang_named(v)) {
           throw UsageError("argument --lang: invalid choice: '" + v + "' (choose from 'en', 'ar')");
         }
         o.lang = v;
       }},
      {"--jobs", Takes::value, "N",
       "write N chats at once (default: this computer's cores, at most 8)",
       [](CliOptions& o, const std::string& v) { o.jobs = jobs_count(v); }},
      {"--format", Takes::value, "FORMAT",
       "html, csv, json, pdf or a list of them such as html,csv (default); pdf prints the html "
       "pages of each chat into one PDF through Chromium or Google Chrome, and writes them too",
       [](CliOptions& o, const std::string& v) {
         // Called only for the UsageError it may throw; the text is stored as written and split
         // again by the code that uses it.
         format_words(v);
         o.format = v;
       }},
  };
  return table;
}

// Ask this only for options that take a value: a flag's metavar is empty too and would come out as
// the app list.
std::string metavar(const OptionDef& option) {
  return option.metavar[0] ? option.metavar : app_choices();
}

// The option a written name stands for: the exact name, else the one option it begins.
const OptionDef& find_option(const std::string& written) {
  // An exact name returns at once, so "--list" is not ambiguous although "--list-chats" begins
  // with it. Shortened names are collected: "--so" finds only "--source", while "--no" finds both
  // "--no-media" and "--no-archived" and is refused.
  std::vector<const OptionDef*> matches;
  for (const OptionDef& option : option_table()) {
    if (written == option.name) return option;
    if (std::string_view(option.name).starts_with(written)) matches.push_back(&option);
  }
  if (matches.size() == 1) return *matches.front();
  if (matches.empty()) throw UsageError("unrecognized arguments: " + written);
  std::string names;
  for (const OptionDef* m : matches) names += (names.empty() ? "" : ", ") + std::string(m->name);
  throw UsageError("ambiguous option: " + written + " could match " + names);
}

// A lone "-" is not an option, which lets "--password -" take it as the value. Any longer value
// that begins with a dash must be joined with "=".
bool looks_like_option(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

}  // namespace

// Case, spaces around a word, repeats and empty pieces do not matter: "html,, CSV,html" gives csv
// and html. An unknown word throws.
std::set<std::string> format_words(const std::string& value) {
  std::set<std::string> words;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = value.find(',', start);
    // Without a further comma the count is huge and substr stops at the end of the text, so the
    // last piece needs no special case.
    std::string piece = unicode_lower(trim_space(value.substr(start, comma - start)));
    if (piece == "html" || piece == "csv" || piece == "json" || piece == "pdf") {
      words.insert(piece);
    } else if (!piece.empty()) {
      throw UsageError("argument --format: invalid choice: '" + piece +
                       "' (choose from 'html', 'csv', 'json', 'pdf', 'html,csv')");
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Reached for an empty value or one made only of commas and spaces.
  if (words.empty()) throw UsageError("argument --format: expected html, csv, json, pdf or html,csv");
  return words;
}

// A faulty option throws as soon as it is met, while stray words are gathered and reported
// together after the loop. Asking for help does not end the parsing, so "--help extra" is still an
// error.
CliOptions parse_options(const std::vector<std::string>& args) {
  CliOptions options;
  std::vector<std::string> unrecognized;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h") {
      options.help = true;
      continue;
    }
    // Single-dash words other than "-h", bare words and a lone "--" all count as stray.
    if (!arg.starts_with("--") || arg == "--") {
      unrecognized.push_back(arg);
      continue;
    }
    // Only the first "=" separates name and value: "--password=a=b" stores "a=b". Without one, the
    // whole argument is the name.
    std::size_t eq = arg.find('=');
    std::string written = arg.substr(0, eq);
    const OptionDef& option = find_option(written);
    if (option.takes == Takes::flag) {
      // Tests for the sign, not for text after it, so "--quiet=" is refused as well.
      if (eq != std::string::npos) {
        throw UsageError("argument " + std::string(option.name) + ": ignored explicit argument '" +
                         arg.substr(eq + 1) + "'");
      }
      option.apply(options, "");
    } else if (eq != std::string::npos) {
      // A joined value is taken as it stands, even when it is empty or begins with a dash.
      option.apply(options, arg.substr(eq + 1));
    } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
      // The increment steps over the value, which the loop would otherwise read as an argument of
      // its own.
      option.apply(options, args[++i]);
    } else {
      throw UsageError("argument " + std::string(option.name) + ": expected one argument");
    }
  }
  if (!unrecognized.empty()) {
    std::string joined;
    for (const auto& u : unrecognized) joined += (joined.empty() ? "" : " ") + u;
    throw UsageError("unrecognized arguments: " + joined);
  }
  // Tested after the loop so that the order of the two does not matter. An empty password counts
  // as given; without this check given_secret would silently prefer the file.
  if (options.password && options.password_file) {
    throw UsageError("argument --password-file: not allowed with argument --password");
  }
  return options;
}

std::string usage_text() {
  std::string text = "usage: talvex [-h]";
  for (const OptionDef& option : option_table()) {
    // Already shown as "[-h]" at the start of the line.
    if (std::string_view(option.name) == "--help") continue;
    text += " [" + std::string(option.name);
    if (option.takes == Takes::value) text += " " + metavar(option);
    text += "]";
  }
  return text + "\n";
}

std::string version_text() { return std::string("talvex ") + TALVEX_VERSION + "\n"; }

std::string help_text(const std::string& default_out) {
  std::string text = usage_text() +
                     "\nExport WhatsApp chats (iPhone backups, the Mac app, Android folders) to "
                     "HTML + CSV.\n\noptions:\n";
  for (const OptionDef& option : option_table()) {
    std::string left = std::string(option.name) == "--help" ? "-h, --help" : option.name;
    if (option.takes == Takes::value) left += " " + metavar(option);
    std::string help = option.help ? option.help : "output folder (default: " + default_out + ")";
    std::string line = "  " + left;
    // Help texts start at column 24. "  --password-file FILE" is 22 characters long and gets two
    // spaces; a left part of 24 or more would leave no gap, so its help goes on the next line,
    // indented to the same column.
    if (line.size() < 24) {
      line.resize(24, ' ');
    } else {
      line += "\n" + std::string(24, ' ');
    }
    text += line + help + "\n";
  }
  return text +
         "\nWithout arguments, talvex opens its window in a browser; 'talvex --serve' serves the\n"
         "window's page on this computer without opening a browser.\n";
}

}  // namespace talvex
