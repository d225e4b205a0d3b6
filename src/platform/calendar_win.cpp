#include "platform/calendar.h"

namespace talvex {

bool to_calendar(std::time_t t, bool local, std::tm& out) noexcept {
  // The C runtime's _s forms take their arguments the other way round and answer an error code.
  return (local ? localtime_s(&out, &t) : gmtime_s(&out, &t)) == 0;
}

}  // namespace talvex
