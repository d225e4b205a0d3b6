#pragma once

#include <stdexcept>
#include <string>

namespace talvex {

// The one error meant for the user: its message is a finished English sentence that the front
// ends show as it is. Every other failure is a standard exception with the library's message.
class UserError : public std::runtime_error {
 public:
  explicit UserError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace talvex
