#include "reading/naming.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <set>

#include "platform/ascii.h"

namespace talvex {
namespace {

constexpr std::string_view PHONE_SERVER = "@s.whatsapp.net";
constexpr std::string_view LID_SERVER = "@lid";
constexpr std::array<std::string_view, 4> JID_SERVERS = {"lid", "s.whatsapp.net", "g.us",
                                                         "broadcast"};
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim_chars(std::string_view s, std::string_view chars, bool leading) {
  std::size_t end = s.find_last_not_of(chars);
  s = end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
  if (leading) {
    std::size_t begin = s.find_first_not_of(chars);
    s = begin == std::string_view::npos ? std::string_view() : s.substr(begin);
  }
  return s;
}

// The last `count` characters of `s` (all of it when shorter).
std::string_view last_chars(std::string_view s, std::size_t count) {
  std::vector<std::size_t> starts;
  for_each_character(s, [&](const CodePoint&, std::size_t at) {
    starts.push_back(at);
    return true;
  });
  if (starts.size() <= count) return s;
  return s.substr(starts[starts.size() - count]);
}

// Every character that folder names may not hold is ASCII, so a byte tells it.
bool is_forbidden_in_names(char c) {
  return static_cast<unsigned char>(c) < 0x20 ||
         std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
}

// Step 1 and 3 of making a folder name: forbidden characters become "_", bad bytes U+FFFD, and
// whitespace runs one space. The space rule runs on the output of the first, so a tab (already
// "_") never merges with neighbouring spaces.
std::string replace_forbidden(std::string_view s) {
  std::string out = replace_invalid_utf8(s);
  std::replace_if(out.begin(), out.end(), is_forbidden_in_names, '_');
  return out;
}

std::string collapse_spaces(std::string_view s) {
  std::string out;
  bool in_run = false;
  for_each_character(s, [&](const CodePoint& c, std::size_t at) {
    if (is_unicode_space(c.cp)) {
      if (!in_run) out += ' ';
      in_run = true;
    } else {
      out += s.substr(at, c.size);
      in_run = false;
    }
    return true;
  });
  return out;
}

// The longest start of `s` of at most `count` characters and `max_bytes` bytes; it ends at a
// character boundary, so a cut never leaves half a UTF-8 sequence.
std::string_view first_chars(std::string_view s, std::size_t count, std::size_t max_bytes) {
  s = cut_at_character(s, max_bytes);
  std::size_t end = s.size();
  std::size_t seen = 0;
  for_each_character(s, [&](const CodePoint&, std::size_t at) {
    if (seen == count) {
      end = at;
      return false;
    }
    ++seen;
    return true;
  });
  return s.substr(0, end);
}

// Windows refuses folders named after its devices ("CON", "nul.txt", "COM¹"); such a name gets
// a "_" after its stem.
bool is_windows_device_name(std::string_view name) {
  static const std::set<std::string> DEVICES = [] {
    std::set<std::string> names{"con", "prn", "aux", "nul"};
    for (std::string_view port : {"com", "lpt"}) {
      for (char d = '0'; d <= '9'; ++d) names.insert(std::string(port) + d);
      for (std::string_view sup : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"}) {
        names.insert(std::string(port) + std::string(sup));
      }
    }
    return names;
  }();
  return DEVICES.count(ascii_lower(trim_chars(name.substr(0, name.find('.')), " ", false))) != 0;
}

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

}  // namespace

std::optional<DateTime> apple_dt(std::optional<double> seconds) {
  if (!seconds) return std::nullopt;
  return DateTime::local_from_unix(*seconds + APPLE_EPOCH_UNIX_SECONDS);
}

std::optional<DateTime> android_dt(std::optional<double> millis) {
  if (!millis || *millis == 0) return std::nullopt;
  return DateTime::local_from_unix(*millis / 1000.0);
}

std::optional<double> apple_unix(std::optional<double> seconds) {
  if (!seconds) return std::nullopt;
  const double unix_seconds = *seconds + APPLE_EPOCH_UNIX_SECONDS;
  if (!DateTime::local_holds(unix_seconds)) return std::nullopt;
  return unix_seconds;
}

std::optional<double> android_unix(std::optional<double> millis) {
  if (!millis || *millis == 0) return std::nullopt;
  const double unix_seconds = *millis / 1000.0;
  if (!DateTime::local_holds(unix_seconds)) return std::nullopt;
  return unix_seconds;
}

std::string jid_phone(std::string_view jid) {
  if (!jid.ends_with(PHONE_SERVER)) return "";
  std::string_view user = jid.substr(0, jid.find('@'));
  if (!all_digits(user)) return "";
  return "+" + std::string(user);
}

bool matches_b64_junk(std::string_view text) {
  std::string_view body = text;
  for (int pads = 0; pads < 2 && body.ends_with('='); ++pads) body.remove_suffix(1);
  if (body.size() < 4) return false;
  bool all_base64 = std::all_of(body.begin(), body.end(), [](char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '/';
  });
  // A run of letters alone is an ordinary word; only a digit, "+", "/" or padding betrays a token.
  bool only_letters =
      body.size() == text.size() && std::all_of(body.begin(), body.end(), is_ascii_letter);
  return all_base64 && !only_letters;
}

bool matches_jid_re(std::string_view text) {
  for (std::string_view server : JID_SERVERS) {
    if (text.size() < server.size() + 2 || !text.ends_with(server)) continue;
    std::string_view user = text.substr(0, text.size() - server.size());
    if (!user.ends_with('@')) continue;
    user.remove_suffix(1);
    bool has_space = false;
    for_each_character(user, [&](const CodePoint& c, std::size_t) {
      has_space = is_unicode_space(c.cp);
      return !has_space;
    });
    if (!has_space) return true;
  }
  return false;
}

std::string jid_user_tail(std::string_view jid, std::size_t count) {
  return std::string(last_chars(jid.substr(0, jid.find('@')), count));
}

std::string unknown_lid_name(std::string_view jid) {
  return "Unknown (\u2026" + jid_user_tail(jid) + ")";
}

std::string unnamed_chat_name(ChatKind kind, std::string_view jid) {
  return (kind == ChatKind::group ? "Unnamed group (" : "Broadcast list (") + jid_user_tail(jid) + ")";
}

bool looks_like_name(const std::optional<std::string>& text) {
  if (!text) return false;
  std::string_view trimmed = trim_space(*text);
  return !trimmed.empty() && !matches_b64_junk(trimmed) && !matches_jid_re(trimmed);
}

std::string display_name(std::string_view jid,
                         const std::vector<std::optional<std::string>>& candidates,
                         const NameMap& contacts, const NameMap& pushnames) {
  const std::string key(jid);
  if (!jid.empty()) {
    auto contact = contacts.find(key);
    if (contact != contacts.end() && !contact->second.empty()) return contact->second;
  }
  for (const auto& candidate : candidates) {
    if (looks_like_name(candidate)) return std::string(trim_space(*candidate));
  }
  if (!jid.empty()) {
    auto push = pushnames.find(key);
    if (push != pushnames.end() && looks_like_name(push->second)) return push->second;
  }
  if (std::string phone = jid_phone(jid); !phone.empty()) return phone;
  if (jid.ends_with(LID_SERVER)) return unknown_lid_name(jid);
  if (!jid.empty()) return key;
  return "Unknown";
}

std::string safe_name(std::string_view name, std::size_t limit, std::size_t max_bytes) {
  std::string replaced = replace_forbidden(name);
  std::string collapsed = collapse_spaces(trim_chars(replaced, " .", true));
  std::string result(trim_chars(first_chars(collapsed, limit, max_bytes), " .", false));
  if (result.empty()) return "chat";
  if (is_windows_device_name(result)) {
    const std::size_t stem_end = std::min(result.find('.'), result.size());
    result.insert(stem_end, "_");
    // The mark must not push the name past the limit, so the end of the name gives way, unless
    // the limit is too small to keep the mark itself.
    const std::string_view kept = first_chars(result, limit, max_bytes);
    if (kept.size() > stem_end) result = std::string(trim_chars(kept, " .", false));
  }
  return result;
}

void assign_folders(std::vector<Chat>& chats) {
  std::set<std::string> taken;
  for (Chat& chat : chats) {
    std::string plain = safe_name(chat.name);
    std::string candidate = plain;
    // The key alone settles almost every clash; the counter covers a chat literally named
    // like another's suffixed folder ("Mom (9)").
    for (int counter = 1; taken.count(unicode_lower(candidate)) != 0; ++counter) {
      candidate = plain + " (" + std::to_string(chat.pk) +
                  (counter == 1 ? "" : "-" + std::to_string(counter)) + ")";
    }
    taken.insert(unicode_lower(candidate));
    chat.folder = std::move(candidate);
  }
}

bool all_digits(std::string_view text) {
  bool digits = !text.empty();
  for_each_character(text, [&](const CodePoint& c, std::size_t) {
    digits = c.valid && is_any_digit(c.cp);
    return digits;
  });
  return digits;
}

std::string unicode_lower(std::string_view text) {
  if (text.size() > INT32_MAX / 2) return ascii_lower(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
  if (U_FAILURE(status)) return ascii_lower(text);
  auto lower_into = [&](std::string& out) {
    status = U_ZERO_ERROR;
    return ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                text.data(), static_cast<int32_t>(text.size()), &status);
  };
  // Room for the usual growth (U+0130 becomes "i" and U+0307); ICU tells the size otherwise.
  std::string out(text.size() + text.size() / 2 + 4, '\0');
  int32_t n = lower_into(out);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(n));
    n = lower_into(out);
  }
  if (U_FAILURE(status)) return ascii_lower(text);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool is_any_digit(char32_t c) {
  int type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
  return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

}  // namespace talvex
