#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/datetime.h"

namespace talvex {

// A time zone of the IANA database ("Europe/London", "UTC"), in which an export shows its
// times. It keeps the offsets it has been asked for (ZoneOffsets) and the date of the last local
// day it was asked about, so one object is used by one thread at a time; each thread of an
// export has its own.
class TimeZone {
 public:
  // The zone named `id`. Throws UserError naming it when the database does not know it.
  static TimeZone named(std::string_view id);
  // The zone this computer is set to (TZ, then the system's setting); UTC when it has none.
  static TimeZone computer();

  ~TimeZone();
  TimeZone(TimeZone&&) noexcept;
  TimeZone& operator=(TimeZone&&) noexcept;

  const std::string& id() const { return id_; }
  // Seconds east of UTC in this zone at the Unix time `unix_seconds`.
  int offset_at(double unix_seconds) const;
  // The wall-clock reading in this zone at `unix_seconds`, with the offset it has there;
  // absent where DateTime cannot hold the date.
  std::optional<DateTime> local_at(double unix_seconds, int& offset) const;

 private:
  struct Calendar;
  TimeZone(std::string id, std::unique_ptr<Calendar> calendar);
  std::string id_;
  std::unique_ptr<Calendar> calendar_;
};

// "+01:00", "-03:30", "+00:00" for an offset in seconds east of UTC (seconds dropped).
std::string offset_text(int offset_seconds);
// "UTC+01:00" and so on: how the pages name an offset.
std::string utc_offset_name(int offset_seconds);
// "2024-03-15T08:15:00Z": the UTC time of `unix_seconds` in ISO 8601, whole seconds; empty
// where DateTime cannot hold the date.
std::string utc_iso(double unix_seconds);

// utc_iso's text, appended to a buffer, for times that come in runs on the same UTC day (a
// chat's messages): the date is formatted once per day and only the time of day each call.
// Used by one thread at a time.
class UtcIsoText {
 public:
  // utc_iso(unix_seconds), valid until the next call.
  std::string_view text(double unix_seconds);
  // Appends utc_iso(unix_seconds) to `out`.
  void append(std::string& out, double unix_seconds) { out += text(unix_seconds); }

 private:
  std::int64_t day_ = 0;
  bool known_ = false;
  bool holds_ = false;  // DateTime holds the day
  char text_[20] = {};  // "2024-03-15T08:15:00Z", its date that of day_ once known_ and holds_
  std::string far_;     // the text of a time far outside DateTime's years
};

}  // namespace talvex
