#pragma once

#include <cstdint>

namespace talvex {

// A time zone's offsets from UTC, asked of `offset_of` (seconds east of UTC at a whole Unix
// second) a few times per UTC day met and kept, so that converting the times of a chat, which
// come in order, asks the zone about once a day instead of once a message. A day whose first and
// last seconds have the same offset keeps it whole; a day where they differ has its changes found
// by bisection, and each part keeps its offset. So a zone must not leave an offset and come back
// to it within one UTC day, which no zone of the IANA database does in the years messages have.
// One thread at a time.
//
// Trivially destructible on purpose, so that a thread may keep one in a thread_local: MinGW's
// thread-exit destructors of thread_local objects run after the thread's storage is gone.
class ZoneOffsets {
 public:
  // Seconds east of UTC at `unix_seconds`, asked with the context given beside it.
  using OffsetOf = int (*)(void* context, std::int64_t unix_seconds);

  ZoneOffsets(OffsetOf offset_of, void* context)
      : offset_of_(offset_of), context_(context) {}
  // Over a callable `offset_of(std::int64_t)`, which must outlive the object.
  template <class F>
  static ZoneOffsets over(F& offset_of) {
    return ZoneOffsets([](void* context, std::int64_t t) { return (*static_cast<F*>(context))(t); },
                       &offset_of);
  }

  // The offset at `unix_seconds`, as offset_of would give it.
  int at(std::int64_t unix_seconds);
  // Forgets what was kept (the zone itself changed).
  void clear() { from_ = 1, to_ = 0; }

 private:
  void learn_day(std::int64_t unix_seconds);

  int ask(std::int64_t t) const { return offset_of_(context_, t); }

  OffsetOf offset_of_;
  void* context_;
  std::int64_t from_ = 1, to_ = 0;  // the seconds [from_, to_] have offset_; none at first
  int offset_ = 0;
};

// Days from 1970-01-01 to the proleptic Gregorian date; and the date of such a day number.
std::int64_t days_from_civil(std::int64_t year, int month, int day);
void civil_from_days(std::int64_t days, std::int64_t& year, int& month, int& day);

}  // namespace talvex
