/*
 * Converts with the C library's reentrant calls; null becomes false.
 */
#include "platform/calendar.h"

namespace talvex {

bool to_calendar(std::time_t t, bool local, std::tm& out) noexcept {
  return (local ? localtime_r(&t, &out) : gmtime_r(&t, &out)) != nullptr;
}

}  // namespace talvex
