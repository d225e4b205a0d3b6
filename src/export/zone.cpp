#include "export/zone.h"

#include <unicode/ucal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "export/numbers.h"
#include "platform/errors.h"
#include "platform/zone_offsets.h"

namespace talvex {
namespace {

std::vector<UChar> to_uchars(std::string_view text) {
  // Zone ids are ASCII; anything else cannot name a zone and is rejected by the lookup.
  std::vector<UChar> out;
  for (char c : text) out.push_back(static_cast<unsigned char>(c) < 0x80 ? c : u'?');
  out.push_back(0);
  return out;
}

std::string to_ascii(const UChar* text, int32_t length) {
  std::string out;
  for (int32_t i = 0; i < length; ++i) out += static_cast<char>(text[i] < 0x80 ? text[i] : '?');
  return out;
}

// Asked of the system each time (TZ, then its setting), as localtime does; ICU's default zone
// would be the one read at the first call.
std::string default_zone_id() {
  UChar buffer[128];
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = ucal_getHostTimeZone(buffer, 128, &status);
  if (U_FAILURE(status) || length <= 0 || length > 127) return "UTC";
  return to_ascii(buffer, length);
}

// ICU's offset of the zone of `calendar` at a whole second: setting the calendar's time and
// asking it its fields is slow, so the zone object asks this once a day through ZoneOffsets.
int icu_offset(UCalendar* calendar, std::int64_t unix_seconds) {
  UErrorCode status = U_ZERO_ERROR;
  ucal_setMillis(calendar, static_cast<UDate>(unix_seconds) * 1000.0, &status);
  int32_t zone = ucal_get(calendar, UCAL_ZONE_OFFSET, &status);
  int32_t dst = ucal_get(calendar, UCAL_DST_OFFSET, &status);
  if (U_FAILURE(status)) return 0;
  return (zone + dst) / 1000;
}

}  // namespace

struct TimeZone::Calendar {
  explicit Calendar(UCalendar* opened)
      : handle(opened),
        offsets(
            [](void* self, std::int64_t t) {
              return icu_offset(static_cast<Calendar*>(self)->handle, t);
            },
            this) {}
  ~Calendar() {
    if (handle) ucal_close(handle);
  }
  Calendar(const Calendar&) = delete;
  Calendar& operator=(const Calendar&) = delete;
  UCalendar* handle;
  ZoneOffsets offsets;
  // The local day of the last local_at, counted from 1970-01-01, and its date (absent where
  // DateTime cannot hold it): a chat's times come in runs on the same day.
  std::int64_t day = 0;
  bool day_known = false;
  std::optional<DateTime> day_date;
};

TimeZone::TimeZone(std::string id, std::unique_ptr<Calendar> calendar)
    : id_(std::move(id)), calendar_(std::move(calendar)) {}
TimeZone::~TimeZone() = default;
TimeZone::TimeZone(TimeZone&&) noexcept = default;
TimeZone& TimeZone::operator=(TimeZone&&) noexcept = default;

TimeZone TimeZone::named(std::string_view id) {
  const std::vector<UChar> wide = to_uchars(id);
  UChar canonical[128];
  UBool system = false;
  UErrorCode status = U_ZERO_ERROR;
  // An unknown id would open as "Etc/Unknown", which reads as UTC: ask for its canonical form
  // first, which fails for an id the database lacks.
  ucal_getCanonicalTimeZoneID(wide.data(), -1, canonical, 128, &system, &status);
  if (U_FAILURE(status) || !system) {
    throw UserError(keyed("unknown_zone",
                          "Unknown time zone \"" + std::string(id) +
                              "\": give a zone name such as Europe/London, America/New_York or "
                              "UTC.",
                          {{"zone", std::string(id)}}));
  }
  status = U_ZERO_ERROR;
  UCalendar* opened = ucal_open(wide.data(), -1, "en_US", UCAL_GREGORIAN, &status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU: ") + u_errorName(status));
  return TimeZone(std::string(id), std::make_unique<Calendar>(opened));
}

TimeZone TimeZone::computer() {
  try {
    return named(default_zone_id());
  } catch (const UserError&) {
    return named("UTC");
  }
}

int TimeZone::offset_at(double unix_seconds) const {
  if (!std::isfinite(unix_seconds) || std::fabs(unix_seconds) > 1e15) return 0;
  return calendar_->offsets.at(floor_seconds(unix_seconds));
}

std::optional<DateTime> TimeZone::local_at(double unix_seconds, int& offset) const {
  offset = offset_at(unix_seconds);
  const double local = unix_seconds + offset;
  if (!(std::fabs(local) < 1e15)) return DateTime::utc_from_unix(local);
  const std::int64_t t = floor_seconds(local);
  if (t <= -1000000000000000) return DateTime::utc_from_unix(local);
  const std::int64_t day = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  Calendar& c = *calendar_;
  if (!c.day_known || day != c.day) {
    // Whether DateTime holds a reading depends on its day alone: the day's midnight says.
    c.day_date = DateTime::utc_from_unix(static_cast<double>(day * 86400));
    c.day = day;
    c.day_known = true;
  }
  if (!c.day_date) return std::nullopt;
  DateTime when = *c.day_date;
  const auto in_day = static_cast<int>(t - day * 86400);
  when.hour = in_day / 3600;
  when.minute = in_day / 60 % 60;
  when.second = in_day % 60;
  when.microsecond = std::min(fraction_microseconds(local - static_cast<double>(t)), 999999);
  return when;
}

std::string offset_text(int offset_seconds) {
  const int minutes = std::abs(offset_seconds) / 60;
  std::string out = offset_seconds < 0 ? "-" : "+";
  out += static_cast<char>('0' + minutes / 600);
  out += static_cast<char>('0' + minutes / 60 % 10);
  out += ':';
  out += static_cast<char>('0' + minutes % 60 / 10);
  out += static_cast<char>('0' + minutes % 10);
  return out;
}

std::string utc_offset_name(int offset_seconds) { return "UTC" + offset_text(offset_seconds); }

std::string utc_iso(double unix_seconds) {
  std::optional<DateTime> utc = DateTime::utc_from_unix(unix_seconds);
  return utc ? utc->format("%Y-%m-%dT%H:%M:%SZ") : std::string();
}

std::string_view UtcIsoText::text(double unix_seconds) {
  // Far outside DateTime's years (and for NaN) the general path decides.
  if (!(std::fabs(unix_seconds) < 1e15)) {
    far_ = utc_iso(unix_seconds);
    return far_;
  }
  const std::int64_t t = floor_seconds(unix_seconds);
  const std::int64_t day = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  if (!known_ || day != day_) {
    // Whether DateTime holds a time depends on its UTC day alone: the day's midnight says.
    const std::string midnight = utc_iso(static_cast<double>(day * 86400));
    holds_ = midnight.size() == sizeof text_;
    if (holds_) midnight.copy(text_, sizeof text_);
    day_ = day;
    known_ = true;
  }
  if (!holds_) return {};
  const auto in_day = static_cast<int>(t - day * 86400);
  put_two_digits(text_ + 11, in_day / 3600);
  put_two_digits(text_ + 14, in_day / 60 % 60);
  put_two_digits(text_ + 17, in_day % 60);
  return std::string_view(text_, sizeof text_);
}

}  // namespace talvex
