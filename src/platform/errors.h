#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "platform/phrase.h"

namespace talvex {

// The one error meant for the user: its message is a finished English sentence that the command
// line shows as it is; when the sentence has a key, the window shows it in its own language.
// Every other failure is a standard exception with the library's message.
class UserError : public std::runtime_error {
 public:
  explicit UserError(const Phrase& message) : std::runtime_error(message.text), phrase_(message) {}
  // The message with its key and values, if it has them; what() is its text.
  const Phrase& phrase() const { return phrase_; }

 private:
  Phrase phrase_;
};

// A source that cannot be opened without a secret the user did not give (or gave in a form that
// cannot be one): the password of an encrypted iPhone backup, or the 64-digit key of an Android
// backup. The command line asks for it on a terminal; its message says what to give.
class SecretNeeded : public UserError {
 public:
  enum class Secret { backup_password, android_key };
  SecretNeeded(Secret wanted, const Phrase& message) : UserError(message), secret(wanted) {}
  Secret secret;
};

// A long step ended early because whoever started it asked it to stop (its CancelCheck answered
// true): not a failure of what it read or wrote, and whoever asked says so in their own words.
// what() names the step for a log.
class Stopped : public std::runtime_error {
 public:
  explicit Stopped(const std::string& step) : std::runtime_error("stopped " + step) {}
};

// The readable name of an exception's dynamic type, as messages quote it: "std::runtime_error",
// "DeviceLinkError" (this program's own namespace, anonymous namespaces and the standard
// library's inline version namespaces left out). Never throws.
std::string error_kind(const std::exception& error) noexcept;

// The text a failure reports: the exception's message, or the name of its type when the message
// is empty. Never throws.
std::string failure_text(const std::exception& error) noexcept;

}  // namespace talvex
