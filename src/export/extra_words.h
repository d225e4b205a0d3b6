#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "export/page_text.h"
#include "reading/records.h"

namespace talvex {

// The words of a message's extras (notices, calls, sizes, durations, card numbers), shared by
// the pages, the CSV files and the JSON files. Pure functions, safe on any thread.

// Takes a value from the database (a name, a subject, a number) and gives the text that stands
// for it: escaped markup on the pages, the value itself elsewhere.
using ValueText = std::function<std::string(std::string_view)>;
// The value itself, for the outputs that escape nothing.
std::string value_as_is(std::string_view value);

// The sentence a notice stands for in a chat of `chat_kind`: "Ann added Bob", "Ann changed the
// subject from “a” to “b”"; a group_event is "Group event (code 12)" in a group and
// "System notice (code 12)" elsewhere, as is a group's own kind (a member added, the subject
// changed, ...) outside a group. Every value taken from the notice goes through `value`; a
// missing name reads "Someone" or "a member".
std::string notice_words(const Notice& notice, ChatKind chat_kind, Lang lang,
                         const ValueText& value);

// "Outgoing voice call", "Incoming video call · missed · 1:05", with " · with Ann, Bob" for the
// parties of a group call (through `value`). The outcome only when it is known.
std::string call_words(const Message& m, Lang lang, const ValueText& value);
// The call in plain English words for the CSV: "voice outgoing missed", "video incoming group".
std::string call_terms(const Message& m);

// A length of time as a clock shows it: "0:08", "12:34", "1:02:03": whole seconds, a negative
// or non-finite value as 0.
std::string duration_text(double seconds);
// A disappearing-messages timer given in seconds as digits: "7 days", "24 hours"; the digits
// themselves when they are not a plain count of seconds.
std::string timer_text(Lang lang, std::string_view seconds);
// A file size as numbers.h writes it ("1.5 kB") in the language's digits and units.
std::string size_text(Lang lang, std::int64_t bytes);
// The phone numbers of a contact card: the values of its TEL lines (whatever their group
// prefix and parameters), in order, empty ones left out.
std::vector<std::string> vcard_numbers(std::string_view vcard);
// The word a quote shows for a quoted message that has no text: "Photo", "Sticker", ...
std::string_view kind_label(Lang lang, MessageKind kind);

}  // namespace talvex
