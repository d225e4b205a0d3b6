#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/text.h"
#include "reading/records.h"

namespace talvex {

// The naming rules shared by both chat readers. Every function here is a pure function of its
// arguments (the timestamp conversions also read the process's time zone) and safe to call from
// any thread. Texts are UTF-8; a byte that is not part of a well-formed sequence counts as one
// character of its own and never makes a function fail.

using NameMap = std::map<std::string, std::string>;  // JID -> name

// Local time of an iPhone-schema timestamp: seconds since 2001-01-01 00:00:00 UTC. Absent for
// an absent or non-finite value or one whose date cannot be represented. A stored 0 is a real date.
std::optional<DateTime> apple_dt(std::optional<double> seconds);
// Local time of an Android timestamp in milliseconds since the Unix epoch. Absent for an absent
// value, 0, or a value that is not finite or cannot be represented.
std::optional<DateTime> android_dt(std::optional<double> millis);
// The Unix time, in seconds, of what apple_dt and android_dt read; absent exactly when they are.
// Cheap enough for every row: only times in DateTime's first and last weeks are converted.
std::optional<double> apple_unix(std::optional<double> seconds);
std::optional<double> android_unix(std::optional<double> millis);

// "+<user part>" for a person JID "<digits>@s.whatsapp.net" (digits of any script, superscripts
// included); the empty string for every other text.
std::string jid_phone(std::string_view jid);

// The last `count` characters of the JID's part before its first "@" (the whole text when it
// has no "@"), all of that part when it is shorter: the digits that tell unnamed chats apart.
std::string jid_user_tail(std::string_view jid, std::size_t count = 4);

// "Unknown (…<last four of the user part>)": the name of an "@lid" person nothing else names.
std::string unknown_lid_name(std::string_view jid);
// "Unnamed group (…)" for a group, else "Broadcast list (…)", with the last four characters of
// the JID's user part: the name of a group or list whose only name is its own address.
std::string unnamed_chat_name(ChatKind kind, std::string_view jid);

// Whether a stored name is usable as a human name: present, not only whitespace, and, trimmed,
// neither an opaque token (matches_b64_junk) nor a bare JID (matches_jid_re).
bool looks_like_name(const std::optional<std::string>& text);
// Whole-string tests of the two naming patterns. matches_b64_junk: four or more ASCII letters,
// digits, "+" or "/", then up to two "=", with at least one character that is not a letter (a
// plain word such as "Family" is a name, not a token). matches_jid_re: non-whitespace text, "@"
// and one of the servers "lid", "s.whatsapp.net", "g.us" or "broadcast".
bool matches_b64_junk(std::string_view text);
bool matches_jid_re(std::string_view text);

// The best human name for a JID, the first that applies of: its address-book entry as stored;
// the first candidate that looks_like_name, trimmed; its push name as stored, when it
// looks_like_name; its phone number; "Unknown (…<last four of the user part>)" for an "@lid"
// JID; the JID itself; "Unknown".
std::string display_name(std::string_view jid,
                         const std::vector<std::optional<std::string>>& candidates,
                         const NameMap& contacts, const NameMap& pushnames);

// Room for the longest suffix assign_folders appends: " (<any 64-bit pk>-<any int>)".
inline constexpr std::size_t FOLDER_SUFFIX_BYTES = 34;

// A folder name that every desktop file system accepts, never empty ("chat" when nothing is
// left): path and reserved characters and U+0000-U+001F become "_", bytes that are not UTF-8
// become U+FFFD, leading and trailing spaces and dots go, whitespace runs become one space, and
// the name is cut to `limit` characters and `max_bytes` bytes, at a character boundary. The
// default byte limit leaves room for assign_folders's suffix within NAME_MAX_BYTES. A Windows
// device name ("CON", "nul.txt") gets a "_" after its stem, within both limits when they are
// above its stem's length.
std::string safe_name(std::string_view name, std::size_t limit = 60,
                      std::size_t max_bytes = NAME_MAX_BYTES - FOLDER_SUFFIX_BYTES);

// Sets `folder` on every chat, in list order, so that no two share a name regardless of case:
// the first chat with a name keeps safe_name of it; a later one gets " (<pk>)" appended, and,
// when that is taken as well, " (<pk>-2)", " (<pk>-3)" and so on. Every folder name fits in
// NAME_MAX_BYTES.
void assign_folders(std::vector<Chat>& chats);

// Is `text` non-empty and made only of digits of any script (superscripts included)?
bool all_digits(std::string_view text);

// Unicode full lower-casing of UTF-8 text (invalid bytes are kept as they are).
std::string unicode_lower(std::string_view text);
// Is the code point a digit of any script (decimal or other digits, such as superscripts)?
bool is_any_digit(char32_t c);

}  // namespace talvex
