#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/datetime.h"
#include "reading/records.h"

namespace talvex {

// The languages the exported pages can be written in.
enum class Lang { en, ar };

// "en" or "ar" as a Lang; absent for anything else.
std::optional<Lang> lang_named(std::string_view name);
// "en" / "ar", for the pages' lang attribute.
std::string_view lang_code(Lang lang);
// "ltr" / "rtl".
std::string_view lang_dir(Lang lang);

// Every fixed text of the pages.
enum class Text {
  deleted, media_missing, call, poll, contact, contact_card, location, system_event, picture,
  you, unknown_date, all_chats, older, newer, page, of, messages_from, months, months_caption,
  zone_intro, exported_by, powered_by, folder_note, chat, group, broadcast, archived, pending,
  sent, delivered, read, played, starred, unsupported, text_cut, vcard_cut, search,
  // The extras of a message.
  edited, view_once, reactions, reply_to, voice_in, voice_out, video_in, video_out, missed,
  declined, answered, call_with, sticker, photo, video, audio, gif, document, message,
  group_event, system_notice, code, bytes, kilobytes, megabytes, gigabytes, terabytes, someone,
  count_
};

// The text `key` in `lang`: UTF-8, free of markup except folder_note, which holds <code>.
std::string_view page_text(Lang lang, Text key);
// The word for a chat kind ("chat", "group", "broadcast") or a status ("sent", ...); the word
// itself, unchanged, when the table has none.
std::string page_word(Lang lang, std::string_view word);

// `ascii` with its digits in the language's usual form (Arabic-Indic for Arabic).
std::string local_digits(Lang lang, std::string_view ascii);
// A count grouped in thousands in the language's digits: "108,534", "١٠٨٬٥٣٤".
std::string local_number(Lang lang, std::int64_t n);

// What is counted on the pages.
enum class Noun { message, chat, vote, day, hour, minute, second };
// A count with its noun in the grammatical number the language asks for: "1 message",
// "2 messages"; in Arabic the singular, the dual, the plural of 3 to 10 and the singular
// again from 11.
std::string count_text(Lang lang, std::int64_t n, Noun noun);

// The pattern of a notice's sentence: the most specific of the kind's patterns whose values are
// all there. Its slots: "{a}" the actor, "{m}" the member (each only in a pattern that needs
// it), "{w}" the member or else the actor, "{o}" the old value, "{n}" the new one. Empty for
// NoticeKind::group_event (see Text::group_event).
std::string_view notice_pattern(Lang lang, NoticeKind kind, bool has_actor, bool has_member,
                                bool has_old, bool has_new);

// A day line: "Tuesday, 05 March 2024" or "الثلاثاء، ٥ مارس ٢٠٢٤".
std::string day_label(Lang lang, const DateTime& day);
// A month's short name ("Mar") for the calendar; Arabic names are short already.
std::string_view month_short(Lang lang, int month);
// "14:07" in the language's digits.
std::string clock_text(Lang lang, const DateTime& when);
// clock_text(lang, when) appended to `out`.
void append_clock_text(std::string& out, Lang lang, const DateTime& when);

}  // namespace talvex
