#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvex {

// What the command line was asked to do.
struct CliOptions {
  bool help = false;
  bool list = false;
  std::optional<std::string> source;
  bool capture = false;
  std::string app = "whatsapp";
  std::optional<std::string> password;
  std::optional<std::string> out;
  std::vector<std::string> chats;
  bool list_chats = false;
  bool no_media = false;
  bool no_archived = false;
  std::string format = "html,csv";
};

// A command line that breaks the option rules; the message follows "talvex: error: ".
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses long options with values after "=" or in the next argument, unambiguous prefixes and
// repeated "--chat". Throws UsageError.
CliOptions parse_options(const std::vector<std::string>& args);

// The one-line synopsis, beginning "usage: talvex".
std::string usage_text();
// The whole help screen; `default_out` is named in the help of "--out".
std::string help_text(const std::string& default_out);

}  // namespace talvex
