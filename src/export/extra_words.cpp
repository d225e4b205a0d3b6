/*
 * Turns notices, calls, timers, sizes and message kinds into short texts in the language asked
 * for, and pulls the phone numbers out of contact cards. Names and other values taken from
 * messages pass through the caller's ValueText on their way into a sentence, while the fixed
 * wording from page_text is added as it is. Notices go through a pattern whose slots are filled,
 * with a general wording to fall back on; calls are put together piece by piece. The functions
 * share no state and can be called in any order.
 */
#include "export/extra_words.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "export/numbers.h"
#include "platform/ascii.h"
#include "platform/text.h"

namespace talvex {

// Has the shape of a ValueText, for callers that want names and values put in unchanged.
std::string value_as_is(std::string_view value) { return std::string(value); }

namespace {

std::string text(Lang lang, Text key) { return std::string(page_text(lang, key)); }

// Fills the slots of a notice pattern; see notice_pattern.
std::string fill(std::string_view pattern, const Notice& n, Lang lang, const ValueText& value) {
  const std::string someone = value(page_text(lang, Text::someone));
  auto name_or = [&](std::string_view name, const std::string& otherwise) {
    return name.empty() ? otherwise : value(name);
  };
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A slot is exactly three characters, such as "{a}". Any other brace, or one too near the end
    // to be a slot, is copied as text; the length test comes first so that pattern[i + 2] stays in
    // range.
    if (pattern[i] != '{' || i + 2 >= pattern.size() || pattern[i + 2] != '}') {
      out += pattern[i];
      continue;
    }
    switch (pattern[i + 1]) {
      case 'a':
        out += name_or(n.actor, someone);
        break;
      case 'm':
        out += name_or(n.member, someone);
        break;
      // The person the notice is about: the member, else the actor, else "someone".
      case 'w':
        out += name_or(n.member.empty() ? n.actor : n.member, someone);
        break;
      case 'o':
        out += value(n.old_value);
        break;
      case 'n':
        // For this kind the new value is a number of seconds, so "604800" is put into words as 7
        // days.
        out += n.kind == NoticeKind::disappearing_on ? value(timer_text(lang, n.new_value))
                                                     : value(n.new_value);
        break;
      default:
        out.append(pattern, i, 3);
    }
    // Together with the loop's own step this passes the whole slot. Inserted text is never scanned
    // again, so a name containing "{a}" stays as written.
    i += 2;
  }
  return out;
}

std::string joined(const std::vector<std::string>& names, std::string_view comma,
                   const ValueText& value) {
  std::string out;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    if (!out.empty()) out += comma;
    out += value(name);
  }
  return out;
}

// Kinds that only a group has: outside one they would be a wrong claim.
bool group_only(NoticeKind kind) {
  constexpr NoticeKind KINDS[] = {NoticeKind::group_created,      NoticeKind::member_added,
                                  NoticeKind::member_removed,     NoticeKind::member_left,
                                  NoticeKind::member_joined_link, NoticeKind::subject_changed,
                                  NoticeKind::picture_changed};
  return std::find(std::begin(KINDS), std::end(KINDS), kind) != std::end(KINDS);
}

}  // namespace

std::string notice_words(const Notice& n, ChatKind chat_kind, Lang lang, const ValueText& value) {
  // Group events, and group-only kinds outside a group, skip the patterns and get the general
  // wording below.
  if (n.kind != NoticeKind::group_event && (chat_kind == ChatKind::group || !group_only(n.kind))) {
    // The pattern depends on which values are present; an empty one means there is no wording for
    // this combination, and the general text is used.
    const std::string_view pattern =
        notice_pattern(lang, n.kind, !n.actor.empty(), !n.member.empty(), !n.old_value.empty(),
                       !n.new_value.empty());
    if (!pattern.empty()) return fill(pattern, n, lang, value);
  }
  std::string out =
      text(lang, chat_kind == ChatKind::group ? Text::group_event : Text::system_notice);
  // Only the general wording shows the code, since a filled pattern returns before this.
  if (n.code)
    out += " (" + text(lang, Text::code) + " " + local_digits(lang, std::to_string(*n.code)) + ")";
  return out;
}

std::string call_words(const Message& m, Lang lang, const ValueText& value) {
  // A message without call details is worded as a voice call.
  const bool video = m.call && m.call->video;
  std::string out = text(lang, video ? (m.from_me ? Text::video_out : Text::video_in)
                                     : (m.from_me ? Text::voice_out : Text::voice_in));
  if (!m.call) return out;
  // Indexed by the outcome's numeric value, so the order must follow that enum. Text::count_ marks
  // the outcome that adds no words.
  constexpr Text OUTCOMES[] = {Text::count_, Text::answered, Text::missed, Text::declined};
  const Text outcome = OUTCOMES[static_cast<int>(m.call->outcome)];
  if (outcome != Text::count_) out += " · " + text(lang, outcome);
  if (m.call->duration && *m.call->duration > 0)
    out += " · " + local_digits(lang, duration_text(*m.call->duration));
  const std::string parties = joined(m.call->participants, lang == Lang::ar ? "، " : ", ", value);
  // Tested after joining, because a list of nothing but empty names also gives no text and must
  // not leave the label alone.
  if (!parties.empty()) out += " · " + text(lang, Text::call_with) + " " + parties;
  return out;
}

// Fixed English words whatever the page language, for example "video outgoing group missed".
std::string call_terms(const Message& m) {
  constexpr std::string_view OUTCOMES[] = {"", "answered", "missed", "declined"};
  std::string out = m.call && m.call->video ? "video" : "voice";
  out += m.from_me ? " outgoing" : " incoming";
  if (!m.call) return out;
  if (m.call->group) out += " group";
  const std::string_view outcome = OUTCOMES[static_cast<int>(m.call->outcome)];
  if (!outcome.empty()) out += " " + std::string(outcome);
  return out;
}

std::string duration_text(double seconds) {
  // The range is checked before the cast, because converting NaN or a value too large for long
  // long is undefined; such values count as 0. Fractions are dropped, so 65.9 gives "1:05".
  const long long total = std::isfinite(seconds) && seconds > 0 && seconds < 1e15
                              ? static_cast<long long>(std::floor(seconds))
                              : 0;
  char buffer[64];
  // From one hour on, the minutes are padded as well: 3725 gives "1:02:05".
  if (total >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", total / 60, total % 60);
  }
  return buffer;
}

std::string timer_text(Lang lang, std::string_view seconds) {
  const bool digits =
      std::all_of(seconds.begin(), seconds.end(), [](char c) { return c >= '0' && c <= '9'; });
  // Text that is not a plain number is returned unchanged. The emptiness test is needed because
  // all_of is true for an empty range, and the limit of 12 digits keeps stoll from overflowing.
  if (seconds.empty() || seconds.size() > 12 || !digits) return std::string(seconds);
  const std::int64_t n = std::stoll(std::string(seconds));
  struct Unit {
    std::int64_t seconds;
    Noun noun;
  };
  // Largest unit first, and only one that divides evenly: 86400 is 1 day, 5400 is 90 minutes, 90
  // stays 90 seconds. Zero would divide by every unit, so the n > 0 test sends it to seconds.
  constexpr Unit UNITS[] = {{86400, Noun::day}, {3600, Noun::hour}, {60, Noun::minute}};
  for (const Unit& unit : UNITS) {
    if (n > 0 && n % unit.seconds == 0) return count_text(lang, n / unit.seconds, unit.noun);
  }
  return count_text(lang, n, Noun::second);
}

// The English text of numbers.h with its digits and unit in the language's own.
std::string size_text(Lang lang, std::int64_t bytes) {
  const std::string english = size_text(bytes);
  if (lang == Lang::en) return english;
  const std::size_t space = english.find(' ');
  std::string number = local_digits(lang, english.substr(0, space));
  // U+066B ARABIC DECIMAL SEPARATOR
  if (const std::size_t point = number.find('.'); point != std::string::npos)
    number.replace(point, 1, "\xD9\xAB");
  const std::string_view unit = std::string_view(english).substr(space + 1);
  // The unit is recognised by comparing it with the English page text, so both wordings must
  // agree; an unmatched unit stays in English.
  for (Text key :
       {Text::bytes, Text::kilobytes, Text::megabytes, Text::gigabytes, Text::terabytes}) {
    if (page_text(Lang::en, key) == unit) return number + " " + text(lang, key);
  }
  return number + " " + std::string(unit);
}

// Numbers come back in card order, with duplicates kept.
std::vector<std::string> vcard_numbers(std::string_view vcard) {
  std::vector<std::string> numbers;
  std::size_t at = 0;
  while (at < vcard.size()) {
    std::size_t end = vcard.find('\n', at);
    if (end == std::string_view::npos) end = vcard.size();
    std::string_view line = vcard.substr(at, end - at);
    // When the last line has no line break this moves past the end, which ends the loop.
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The first colon ends the name, so later colons stay in the value.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // "item1.TEL;type=CELL;waid=4915..." : the property's name is after any group and before
    // its parameters.
    std::string_view name = line.substr(0, colon);
    // Parameters are cut off before the group is looked for, so a dot inside a parameter is not
    // taken for the group's.
    name = name.substr(0, name.find(';'));
    if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos)
      name = name.substr(dot + 1);
    if (ascii_lower(name) != "tel") continue;
    const std::string_view number = trim_space(line.substr(colon + 1));
    if (!number.empty()) numbers.emplace_back(number);
  }
  return numbers;
}

std::string_view kind_label(Lang lang, MessageKind kind) {
  struct Label {
    MessageKind kind;
    Text text;
  };
  constexpr Label LABELS[] = {
      {MessageKind::image, Text::photo},     {MessageKind::video, Text::video},
      {MessageKind::audio, Text::audio},     {MessageKind::gif, Text::gif},
      {MessageKind::sticker, Text::sticker}, {MessageKind::document, Text::document},
      {MessageKind::contact, Text::contact}, {MessageKind::location, Text::location},
      {MessageKind::poll, Text::poll},       {MessageKind::call, Text::call},
      {MessageKind::deleted, Text::deleted},
  };
  for (const Label& label : LABELS) {
    if (label.kind == kind) return page_text(lang, label.text);
  }
  // Kinds outside the table, plain text among them, share the general label.
  return page_text(lang, Text::message);
}

}  // namespace talvex
