#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvex {

// What the command line was asked to do.
struct CliOptions {
  bool help = false;
  bool version = false;
  bool list = false;
  std::optional<std::string> source;
  bool capture = false;
  std::string app = "whatsapp";
  std::optional<std::string> password;  // "-": read it from standard input
  std::optional<std::string> password_file;
  std::optional<std::string> out;
  std::vector<std::string> chats;
  bool list_chats = false;
  bool no_media = false;
  bool no_archived = false;
  bool quiet = false;
  std::string format = "html,csv";
  std::string timezone;  // empty: this computer's zone
  std::string lang = "en";  // the pages' language: "en" or "ar"
  std::size_t jobs = 0;  // chats written at once; 0: default_jobs()
};

// A command line that breaks the option rules; the message follows "talvex: error: ".
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The words of a "--format" value: split at commas, trimmed, lower-cased, empty pieces dropped.
// Throws UsageError for a piece that is not "html", "csv" or "pdf", and for a value with no word.
std::set<std::string> format_words(const std::string& value);

// Parses long options with values after "=" or in the next argument, unambiguous prefixes and
// repeated "--chat". Throws UsageError.
CliOptions parse_options(const std::vector<std::string>& args);

// The one-line synopsis, beginning "usage: talvex".
std::string usage_text();
// "talvex <version>", the answer to "--version".
std::string version_text();
// The whole help screen; `default_out` is named in the help of "--out".
std::string help_text(const std::string& default_out);

}  // namespace talvex
