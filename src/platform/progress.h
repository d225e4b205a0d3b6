#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/errors.h"
#include "platform/phrase.h"

namespace talvex {

// A report of how a long step is going: a message and, when the step can measure it, the
// fraction done from 0 to 1.
using Progress = std::function<void(const Phrase& message, std::optional<double> fraction)>;

// Answers true once the user has asked to stop. An empty function means never.
using CancelCheck = std::function<bool()>;

// Throws Stopped naming `step` ("copying ...") once `stop` answers true; an empty check never
// does.
inline void stop_if_asked(const CancelCheck& stop, const std::string& step) {
  if (stop && stop()) throw Stopped(step);
}

}  // namespace talvex
