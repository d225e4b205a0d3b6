#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/page_text.h"
#include "reading/records.h"

namespace talvex {

// The parts of a message's bubble that show its extras. Everything from the database is
// escaped; names are isolated in <bdi> so that a right-to-left name cannot reorder the
// sentence around it. Pure functions.

// A value from the database as it stands in a sentence of the pages.
std::string bdi(std::string_view value);

// The notice's sentence, with the row's own text after it when it is `human` (words, not data).
std::string notice_html(const Notice& notice, ChatKind chat_kind, std::string_view human,
                        Lang lang);
// The call line; "Call" alone for a call row without its details.
std::string call_html(const Message& m, Lang lang);
// The reactions under a bubble: each emoji once with its count when more than one person chose
// it, who chose it in its title and, for screen readers, in visually hidden text. Empty for
// none; reactions without an emoji are left out.
std::string reactions_html(const std::vector<Reaction>& reactions, Lang lang);
// The quote block above a reply: the quoted sender and the snippet (or the quoted kind's word),
// a link to `href` when there is one. `href` is written as it is: it is one of ours (a part's
// file and "#m<pk>", or the mark QuoteLinks resolves later), never text from the database.
std::string quote_html(const Quote& quote, const std::optional<std::string>& href, Lang lang);
// The options of a poll with their votes, bars and voters; empty when it has none.
std::string poll_html(const Poll& poll, Lang lang);
// linkify(text) with every "@<digits>" of `mentions` shown as "@Name"; a mention is only the
// whole token (not followed by another digit).
std::string text_with_mentions(std::string_view text,
                               const std::vector<std::pair<std::string, std::string>>& mentions);
// text_with_mentions(text, mentions) appended to `out`; `markup_free` as append_linkified takes it.
void append_text_with_mentions(std::string& out, std::string_view text,
                               const std::vector<std::pair<std::string, std::string>>& mentions,
                               bool markup_free = false);
// The numbers of a contact card, for beside its name: " · <bdi dir=ltr>+1 555…</bdi>, …" or empty.
std::string card_numbers_html(std::string_view vcard);
// " · 0:12" for a duration, " · 1.5 MB" for a size, or empty.
std::string duration_suffix(const std::optional<double>& seconds, Lang lang);
std::string size_suffix(const std::optional<std::int64_t>& bytes, Lang lang);
// The "edited" mark of the time line, with the edit's time when the export has set it
// (edited_when, in the export's zone); empty when not edited.
std::string edited_html(const Message& m, Lang lang);

}  // namespace talvex
