/*
 * Turns a message's extras into pieces of HTML, from notices and quotes to the short suffixes
 * after files and times. append_body and its helpers in html.cpp join these pieces into a bubble.
 * Stored names and texts pass through esc, bdi or append_linkified before they meet the markup,
 * and are not escaped a second time. Several functions return an empty string when there is
 * nothing to show.
 */
#include "export/extras_html.h"

#include <algorithm>

#include "export/extra_words.h"
#include "export/html.h"
#include "export/zone.h"
#include "platform/text.h"

namespace talvex {
namespace {

std::string text(Lang lang, Text key) { return std::string(page_text(lang, key)); }

std::string comma(Lang lang) { return lang == Lang::ar ? "، " : ", "; }

// One emoji of the reactions and who chose it, in the order first chosen.
struct ReactionGroup {
  std::string emoji;
  std::vector<std::string> who;
  int count = 0;
};

// The count is kept apart from the names because a reaction without a name still counts: the same
// emoji from Ann and from an unnamed person gives count 2 and one name.
std::vector<ReactionGroup> grouped(const std::vector<Reaction>& reactions) {
  std::vector<ReactionGroup> groups;
  for (const Reaction& r : reactions) {
    if (trim_space(r.emoji).empty()) continue;
    // Repaired before the search, so that the stored key and the text compared with it have the
    // same form.
    const std::string emoji = replace_invalid_utf8(r.emoji);
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const ReactionGroup& g) { return g.emoji == emoji; });
    if (it == groups.end()) it = groups.insert(groups.end(), {emoji, {}, 0});
    ++it->count;
    if (!r.who.empty()) it->who.push_back(r.who);
  }
  return groups;
}

// The names come out escaped, quotes included, so the result fits both a title attribute and
// element text.
std::string names_text(const std::vector<std::string>& names, Lang lang) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : comma(lang)) + esc(name);
  return out;
}

}  // namespace

std::string bdi(std::string_view value) { return "<bdi>" + esc(value) + "</bdi>"; }

std::string notice_html(const Notice& notice, ChatKind chat_kind, std::string_view human,
                        Lang lang) {
  // bdi escapes the values inside the sentence, so the sentence is added as it is and only `human`
  // still needs esc.
  std::string words = notice_words(notice, chat_kind, lang, bdi);
  if (!human.empty()) words += " · " + esc(human);
  return "<div dir=\"auto\">⚙️ " + words + "</div>";
}

std::string call_html(const Message& m, Lang lang) {
  if (!m.call) return "<div class=\"file\">📞 " + text(lang, Text::call) + "</div>";
  return "<div class=\"file\">" + std::string(m.call->video ? "📹 " : "📞 ") +
         call_words(m, lang, bdi) + "</div>";
}

std::string reactions_html(const std::vector<Reaction>& reactions, Lang lang) {
  // Tested after grouping, because reactions that all lack an emoji leave no group.
  const std::vector<ReactionGroup> groups = grouped(reactions);
  if (groups.empty()) return "";
  std::string out =
      "<div class=\"reacts\"><span class=\"vh\">" + text(lang, Text::reactions) + ": </span>";
  for (const ReactionGroup& g : groups) {
    const std::string who = names_text(g.who, lang);
    out += "<span class=\"react\"" + (who.empty() ? "" : " title=\"" + who + "\"") + ">" +
           esc(g.emoji);
    if (g.count > 1) out += " " + local_digits(lang, std::to_string(g.count));
    if (!who.empty()) out += "<span class=\"vh\"> (" + who + ")</span>";
    out += "</span>";
  }
  return out + "</div>";
}

std::string quote_html(const Quote& q, const std::optional<std::string>& href, Lang lang) {
  // A stored snippet can be a whole long message; the quote shows its start.
  constexpr std::size_t SNIPPET_BYTES = 400;
  const std::string_view snippet = cut_at_character(trim_space(q.text), SNIPPET_BYTES);
  std::string inner = "<span class=\"vh\">" + text(lang, Text::reply_to) + " </span>";
  if (!q.sender.empty()) inner += "<span class=\"qwho\"><bdi>" + esc(q.sender) + "</bdi></span>";
  inner += "<span class=\"qtxt\" dir=\"auto\">";
  // Comparing sizes tells whether the snippet was cut: 1000 trimmed bytes leave at most 400, so an
  // ellipsis follows. Text of spaces alone shows the kind's word.
  inner += snippet.empty() ? "[" + std::string(kind_label(lang, q.kind)) + "]"
                           : esc(snippet) + (snippet.size() < trim_space(q.text).size() ? "…" : "");
  inner += "</span>";
  if (!href) return "<div class=\"quote\">" + inner + "</div>";
  return "<a class=\"quote\" href=\"" + *href + "\">" + inner + "</a>";
}

std::string poll_html(const Poll& poll, Lang lang) {
  if (poll.options.empty()) return "";
  // Negative counts are taken as 0 in the sum and in the bars: votes of 3, 1 and -2 give bars of
  // 3, 1 and 0 out of 4.
  std::int64_t total = 0;
  for (const PollOption& o : poll.options) total += std::max<std::int64_t>(o.votes, 0);
  std::string out = "<ul class=\"poll\">";
  for (const PollOption& o : poll.options) {
    const std::int64_t votes = std::max<std::int64_t>(o.votes, 0);
    const std::string count = count_text(lang, votes, Noun::vote);
    // The meter's max is kept at 1 or more, since without votes it would equal the min and leave
    // no range.
    out += "<li><span class=\"opt\" dir=\"auto\">" + esc(o.name) +
           "</span> <span class=\"votes\">" + count + "</span><meter min=\"0\" max=\"" +
           std::to_string(std::max<std::int64_t>(total, 1)) + "\" value=\"" +
           std::to_string(votes) + "\" aria-label=\"" + esc(o.name) + ": " + count + "\"></meter>";
    if (!o.voters.empty())
      out += "<span class=\"voters\">" + names_text(o.voters, lang) + "</span>";
    out += "</li>";
  }
  return out + "</ul>";
}

std::string text_with_mentions(std::string_view text,
                               const std::vector<std::pair<std::string, std::string>>& mentions) {
  std::string out;
  append_text_with_mentions(out, text, mentions);
  return out;
}

void append_text_with_mentions(std::string& out, std::string_view text,
                               const std::vector<std::pair<std::string, std::string>>& mentions,
                               bool markup_free) {
  if (mentions.empty()) {
    append_linkified(out, text, markup_free);
    return;
  }
  // `plain` is where the text not yet written begins, `at` where the search stands. With "@12"
  // standing for Ann, "hi @12, @123" matches at 3, writes "hi " and the name, and moves both to 6.
  // The "@" at 8 is followed by a further digit, so only `at` moves on, and ", @123" is written
  // after the loop.
  std::size_t plain = 0;
  for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at)) {
    const auto it = std::find_if(mentions.begin(), mentions.end(), [&](const auto& mention) {
      const std::string& token = mention.first;
      const std::size_t end = at + token.size();
      return token.size() > 1 && !mention.second.empty() && text.substr(at).starts_with(token) &&
             (end == text.size() || text[end] < '0' || text[end] > '9');
    });
    if (it == mentions.end()) {
      ++at;
      continue;
    }
    append_linkified(out, text.substr(plain, at - plain), markup_free);
    out += "<bdi class=\"at\">@";
    // The name is escaped even when markup_free is set, since that flag speaks for the message
    // text alone.
    append_esc(out, it->second);
    out += "</bdi>";
    at = plain = at + it->first.size();
  }
  append_linkified(out, text.substr(plain), markup_free);
}

std::string card_numbers_html(std::string_view vcard) {
  std::string out;
  for (const std::string& number : vcard_numbers(vcard))
    out += (out.empty() ? " · " : ", ") + std::string("<bdi dir=\"ltr\">") + esc(number) + "</bdi>";
  return out;
}

std::string duration_suffix(const std::optional<double>& seconds, Lang lang) {
  // The negated comparison also turns away NaN, which is not greater than 0.
  if (!seconds || !(*seconds > 0)) return "";
  return " · " + local_digits(lang, duration_text(*seconds));
}

std::string size_suffix(const std::optional<std::int64_t>& bytes, Lang lang) {
  if (!bytes || *bytes <= 0) return "";
  return " · " + size_text(lang, *bytes);
}

std::string edited_html(const Message& m, Lang lang) {
  if (!m.edited) return "";
  std::string out = " <span class=\"edited\">" + text(lang, Text::edited);
  // The datetime attribute needs edited_unix and the visible clock needs edited_when, so both must
  // be set.
  if (m.edited_unix && m.edited_when) {
    out += " <time datetime=\"" + utc_iso(*m.edited_unix) + "\">" +
           clock_text(lang, *m.edited_when) + "</time>";
  }
  return out + "</span>";
}

}  // namespace talvex
