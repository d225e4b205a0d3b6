// The frames around the messages: the head and header of each part of a chat, the links between
// parts and the calendar of months, the footer, and the index page.
#include <algorithm>

#include "export/html.h"
#include "export/zone.h"
#include "reading/naming.h"

namespace talvex {
namespace {

constexpr std::string_view PAGE_HEAD =
    "<head><meta charset='utf-8'><meta name='viewport' "
    "content='width=device-width,initial-scale=1'><title>";

std::string page_head(Lang lang) {
  return "<!doctype html><html lang='" + std::string(lang_code(lang)) + "' dir='" +
         std::string(lang_dir(lang)) + "'>" + std::string(PAGE_HEAD);
}

std::string text(Lang lang, Text key) { return std::string(page_text(lang, key)); }

std::string search_link(std::string_view href, Lang lang) {
  return "<a class='find' href='" + std::string(href) + "'>" + text(lang, Text::search) + "</a>";
}

// The header's second line: the kind, the count and the phone number where the chat has one.
// Group, broadcast and hidden ("@lid") ids mean nothing to a reader: they stay in the tooltip.
std::string chat_subtitle(const Chat& chat, std::int64_t count, Lang lang) {
  std::string phone = jid_phone(chat.jid);
  std::string line = esc(page_word(lang, chat_kind_word(chat.kind))) + " · " + count_text(lang, count, Noun::message);
  if (!phone.empty()) line += " · <bdi>" + esc(phone) + "</bdi>";
  if (chat.jid.empty()) return "<small>" + line + "</small>";
  return "<small title=\"" + esc(chat.jid) + "\">" + line + "</small>";
}

std::string zone_line(const PagePart& part, const PageSettings& settings) {
  const std::string comma = settings.lang == Lang::ar ? "، " : ", ";
  std::string line = "<p class=\"zone\">" + text(settings.lang, Text::zone_intro) + " <bdi>" +
                     esc(settings.zone) + "</bdi>";
  for (std::size_t i = 0; i < part.offsets.size(); ++i)
    line += (i == 0 ? comma : " / ") + "<bdi>" + utc_offset_name(part.offsets[i]) + "</bdi>";
  return line + ".</p>";
}

std::string part_href(const PageSet& pages, std::size_t from, std::size_t to,
                      std::string_view anchor = {}) {
  std::string href = from == to ? std::string() : esc(pages.parts[to].file);
  if (!anchor.empty()) href += "#" + std::string(anchor);
  return href;
}

// The arrows point back and forth along the reading direction.
std::string part_links(const PageSet& pages, std::size_t at, Lang lang) {
  const PagePart& part = pages.parts[at];
  const bool rtl = lang == Lang::ar;
  const std::string older = (rtl ? "→ " : "← ") + text(lang, Text::older);
  const std::string newer = text(lang, Text::newer) + (rtl ? " ←" : " →");
  std::string out = "<nav class=\"parts\" aria-label=\"" + text(lang, Text::page) + "\">";
  out += at > 0 ? "<a rel=\"prev\" href=\"" + part_href(pages, at, at - 1) + "\">" + older + "</a>"
                : "<span class=\"off\">" + older + "</span>";
  const std::int64_t last = part.first + std::max<std::int64_t>(part.messages, 1) - 1;
  out += "<span>" + text(lang, Text::page) + " " +
         local_number(lang, static_cast<std::int64_t>(at + 1)) + " " + text(lang, Text::of) + " " +
         local_number(lang, static_cast<std::int64_t>(pages.parts.size())) + " · " +
         text(lang, Text::messages_from) + " " + local_number(lang, part.first) + "–" +
         local_number(lang, last) + "</span>";
  out += at + 1 < pages.parts.size()
             ? "<a rel=\"next\" href=\"" + part_href(pages, at, at + 1) + "\">" + newer + "</a>"
             : "<span class=\"off\">" + newer + "</span>";
  return out + "</nav>";
}

// Years in rows, months in columns; a month links to the part holding its first day.
std::string calendar(const PageSet& pages, std::size_t at, Lang lang) {
  std::map<int, std::array<const MonthStart*, 12>> years;
  for (const MonthStart& m : pages.months) {
    auto& row = years[m.year];
    if (!row[m.month - 1]) row[m.month - 1] = &m;
  }
  std::string out = "<details class=\"calendar\"><summary>" + text(lang, Text::months) +
                    "</summary><table><caption>" + text(lang, Text::months_caption) + "</caption>";
  for (const auto& [year, row] : years) {
    out += "<tr><th scope=\"row\">" + local_digits(lang, std::to_string(year)) + "</th>";
    for (std::size_t i = 0; i < 12; ++i) {
      const MonthStart* m = row[i];
      const std::string name(month_short(lang, static_cast<int>(i) + 1));
      out += m ? "<td><a href=\"" + part_href(pages, at, m->part, m->anchor) + "\">" + name +
                     "</a></td>"
               : "<td class=\"off\">" + name + "</td>";
    }
    out += "</tr>";
  }
  return out + "</table></details>";
}

// `text` as a CSS string: quotes, backslashes and line breaks escaped, and "<" too, so that no
// "</style>" can end the style sheet early.
std::string css_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n' || c == '\r') {
      out += "\\A ";
    } else if (c == '<') {
      out += "\\3C ";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// What a printed page says at its top, on every sheet: the chat, its days and the zone; at its
// foot, the sheet's number, and the part's where the chat has several. The days are the whole
// chat's: the parts are printed into one PDF, whose every sheet then says what it holds.
std::string print_frame(const Chat& chat, const PageSet& pages, std::size_t at,
                        const PageSettings& settings) {
  const Lang lang = settings.lang;
  std::optional<DateTime> first, last;
  for (const PagePart& part : pages.parts) {
    if (!first) first = part.first_day;
    if (part.last_day) last = part.last_day;
  }
  std::string top = chat.name;
  if (first) {
    top += " · " + day_label(lang, *first);
    if (last && last != first) top += " – " + day_label(lang, *last);
  }
  top += " · " + settings.zone;
  std::string part;
  if (pages.parts.size() > 1) {
    part = css_string(text(lang, Text::page) + " " +
                      local_number(lang, static_cast<std::int64_t>(at + 1)) + " " +
                      text(lang, Text::of) + " " +
                      local_number(lang, static_cast<std::int64_t>(pages.parts.size())) + " · ");
  }
  // The sheets' numbers in the digits the page's own numbers use.
  const std::string style = lang == Lang::ar ? ", arabic-indic" : "";
  return "<style>@page{margin:16mm 12mm;@top-center{content:" + css_string(top) +
         ";font-size:9pt}@bottom-center{content:" + part + "counter(page" + style +
         ") \" / \" counter(pages" + style + ");font-size:9pt}}</style>";
}

std::int64_t count_of(const Chat& chat, const std::map<std::int64_t, std::int64_t>& counts) {
  auto found = counts.find(chat.pk);
  return found == counts.end() ? 0 : found->second;
}

// The name is isolated in <bdi> so that an Arabic name does not pull the tags after it into
// its own direction.
std::string index_item(const Chat& chat, std::int64_t count, const std::optional<DateTime>& last,
                       Lang lang) {
  std::string out = "<li><span><a href='chats/" + esc(link_target(chat.folder)) +
                    "/index.html'><bdi>" + esc(chat.name) + "</bdi></a>";
  if (chat.kind != ChatKind::chat) out += "<span class='k'>" + esc(page_word(lang, chat_kind_word(chat.kind))) + "</span>";
  if (chat.archived) out += "<span class='k'>" + text(lang, Text::archived) + "</span>";
  out += "</span><span class='n'>" + count_text(lang, count, Noun::message) + " · ";
  // An ISO date keeps its order in a right-to-left line.
  if (last) out += "<bdi dir='ltr'>" + local_digits(lang, last->format("%Y-%m-%d")) + "</bdi>";
  return out + "</span></li>";
}

}  // namespace

std::string chat_part_start(const Chat& chat, std::int64_t count, const PageSet& pages,
                            std::size_t at, const PageSettings& settings) {
  const Lang lang = settings.lang;
  const std::string name = esc(chat.name);
  const std::string all = text(lang, Text::all_chats);
  std::string out = page_head(lang) + name + " — WhatsApp</title><style>" + std::string(CSS) +
                    "</style>" + print_frame(chat, pages, at, settings) +
                    "</head><body><header><a href='../../index.html' title='" + all +
                    "' aria-label='" + all + "'>" + (lang == Lang::ar ? "&rarr;" : "&larr;") +
                    "</a><div><h1><bdi>" + name + "</bdi></h1>" +
                    chat_subtitle(chat, count, lang) + "</div>" +
                    search_link("../../search.html", lang) + "</header>";
  if (pages.parts.size() > 1) out += part_links(pages, at, lang) + calendar(pages, at, lang);
  return out + zone_line(pages.parts[at], settings) + "<main>";
}

std::string chat_part_end(const PageSet& pages, std::size_t at, std::string_view export_name,
                          Lang lang) {
  std::string out = "</main>";
  if (pages.parts.size() > 1) out += part_links(pages, at, lang);
  return out + "<footer style='text-align:center;font-size:12px;padding:20px'>" +
         text(lang, Text::exported_by) + " · <bdi>" + esc(export_name) + "</bdi> · " +
         text(lang, Text::powered_by) + " <a href='" + esc(MAKER_ADDRESS) +
         "' style='font-weight:600;text-decoration:none'>Veskar</a></footer></body></html>";
}

std::string render_chat_html(const Chat& chat, const std::vector<Message>& messages,
                             std::string_view export_name, const PageSettings& settings) {
  PageSet pages;
  pages.parts.push_back({"index.html", 1, static_cast<std::int64_t>(messages.size()), {}, {}, {}});
  ChatPage page(chat, settings.lang);
  for (const Message& m : messages) {
    page.add(m);
    PagePart& part = pages.parts[0];
    if (m.utc_offset &&
        std::find(part.offsets.begin(), part.offsets.end(), *m.utc_offset) == part.offsets.end())
      part.offsets.push_back(*m.utc_offset);
    if (std::optional<DateTime> day = day_of(m)) {
      if (!part.first_day) part.first_day = day;
      part.last_day = day;
    }
  }
  const auto count = static_cast<std::int64_t>(messages.size());
  return chat_part_start(chat, count, pages, 0, settings) + page.text() +
         chat_part_end(pages, 0, export_name, settings.lang);
}

void write_index_html(PageWriter& out, const std::vector<const Chat*>& chats,
                      const LastDate& last_date,
                      const std::map<std::int64_t, std::int64_t>& counts,
                      std::string_view export_name, std::string_view source_label, Lang lang) {
  std::int64_t messages = 0;
  for (const Chat* chat : chats) messages += count_of(*chat, counts);
  out += page_head(lang) + "Talvex — " + esc(export_name) + "</title><style>" + std::string(CSS) +
         "</style></head><body><header><div><h1>Talvex</h1><small><bdi>" + esc(source_label) +
         "</bdi> · " + count_text(lang, static_cast<std::int64_t>(chats.size()), Noun::chat) +
         " · " + count_text(lang, messages, Noun::message) + "</small></div>" +
         search_link("search.html", lang) + "</header><main class='index'><ul>";
  for (const Chat* chat : chats)
    out += index_item(*chat, count_of(*chat, counts), last_date(*chat), lang);
  out += "</ul><p class='note'>" + text(lang, Text::folder_note) + "</p></main></body></html>";
}

std::string render_index_html(const std::vector<Chat>& chats,
                              const std::map<std::int64_t, std::int64_t>& counts,
                              std::string_view export_name, std::string_view source_label,
                              Lang lang) {
  std::vector<const Chat*> listed;
  for (const Chat& chat : chats) listed.push_back(&chat);
  return whole_page([&](PageWriter& out) {
    write_index_html(out, listed, [](const Chat& chat) { return chat.last_date; }, counts,
                     export_name, source_label, lang);
  });
}

}  // namespace talvex
