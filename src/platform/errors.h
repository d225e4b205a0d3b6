#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace talvex {

// The one error meant for the user: its message is a finished English sentence that the front
// ends show as it is. Every other failure is a standard exception with the library's message.
class UserError : public std::runtime_error {
 public:
  explicit UserError(const std::string& message) : std::runtime_error(message) {}
};

// A source that cannot be opened without a secret the user did not give (or gave in a form that
// cannot be one): the password of an encrypted iPhone backup, or the 64-digit key of an Android
// backup. The command line asks for it on a terminal; its message says what to give.
class SecretNeeded : public UserError {
 public:
  enum class Secret { backup_password, android_key };
  SecretNeeded(Secret wanted, const std::string& message) : UserError(message), secret(wanted) {}
  Secret secret;
};

// The readable name of an exception's dynamic type, as messages quote it: "std::runtime_error",
// "DeviceLinkError" (this program's own namespace, anonymous namespaces and the standard
// library's inline version namespaces left out). Never throws.
std::string error_kind(const std::exception& error) noexcept;

// The text a failure reports: the exception's message, or the name of its type when the message
// is empty. Never throws.
std::string failure_text(const std::exception& error) noexcept;

}  // namespace talvex
