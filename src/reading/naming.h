#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"
#include "reading/records.h"

namespace talvex {

using NameMap = std::map<std::string, std::string>;  // JID -> name

// Local time of an iPhone-schema timestamp: seconds since 2001-01-01 00:00:00 UTC. Absent for
// an absent value or one whose date cannot be represented. A stored 0 is a real date.
std::optional<DateTime> apple_dt(std::optional<double> seconds);
// Local time of an Android timestamp in milliseconds since the Unix epoch; 0 is absent.
std::optional<DateTime> android_dt(std::optional<double> millis);

// "+<digits>" for a person JID "<digits>@s.whatsapp.net" (digits of any script); else empty.
std::string jid_phone(std::string_view jid);

// Whether a stored name is usable as a human name (not empty, not an opaque token, not a JID).
bool looks_like_name(const std::optional<std::string>& text);
// Whole-string tests of the two naming patterns.
bool matches_b64_junk(std::string_view text);
bool matches_jid_re(std::string_view text);

// The best human name for a JID from the address book, the row's candidates in order, the
// push names, the phone number, or a placeholder.
std::string display_name(std::string_view jid, const std::vector<std::optional<std::string>>& candidates,
                         const NameMap& contacts, const NameMap& pushnames);

// A folder name that every desktop file system accepts, at most `limit` characters, never empty.
std::string safe_name(std::string_view name, std::size_t limit = 60);

// Sets `folder` on every chat, in list order, so that no two share a name regardless of case.
void assign_folders(std::vector<Chat>& chats);

// Unicode full lower-casing of UTF-8 text (invalid bytes are kept as they are).
std::string unicode_lower(std::string_view text);
// Is the code point a digit of any script, superscript digits included?
bool is_any_digit(char32_t c);
// Is the code point whitespace in Unicode's sense?
bool is_unicode_space(char32_t c);

}  // namespace talvex
