// The frames around the messages: the head and header of each part of a chat, the links between
// parts and the calendar of months, the footer, and the index page.
#include <algorithm>

#include "export/html.h"
#include "export/zone.h"
#include "reading/naming.h"

namespace talvex {
namespace {

constexpr std::string_view PAGE_HEAD =
    "<!doctype html><html lang='en' dir='ltr'><head><meta charset='utf-8'><meta name='viewport' "
    "content='width=device-width,initial-scale=1'><title>";

constexpr std::array<std::string_view, 12> MONTH_ABBR = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The header's second line: the kind, the count and the phone number where the chat has one.
// Group, broadcast and hidden ("@lid") ids mean nothing to a reader: they stay in the tooltip.
std::string chat_subtitle(const Chat& chat, std::int64_t count) {
  std::string phone = jid_phone(chat.jid);
  std::string line = esc(chat.kind) + " · " + count_text(count, "message", "messages");
  if (!phone.empty()) line += " · " + esc(phone);
  if (chat.jid.empty()) return "<small>" + line + "</small>";
  return "<small title=\"" + esc(chat.jid) + "\">" + line + "</small>";
}

std::string zone_line(const PagePart& part, const PageSettings& settings) {
  std::string line = "<p class=\"zone\">Times are shown in " + esc(settings.zone);
  for (std::size_t i = 0; i < part.offsets.size(); ++i)
    line += (i == 0 ? ", " : " / ") + utc_offset_name(part.offsets[i]);
  return line + ".</p>";
}

std::string part_href(const PageSet& pages, std::size_t from, std::size_t to,
                      std::string_view anchor = {}) {
  std::string href = from == to ? std::string() : esc(pages.parts[to].file);
  if (!anchor.empty()) href += "#" + std::string(anchor);
  return href;
}

std::string part_links(const PageSet& pages, std::size_t at) {
  const PagePart& part = pages.parts[at];
  std::string out = "<nav class=\"parts\" aria-label=\"Pages of this chat\">";
  out += at > 0 ? "<a rel=\"prev\" href=\"" + part_href(pages, at, at - 1) + "\">← Older</a>"
                : "<span class=\"off\">← Older</span>";
  const std::int64_t last = part.first + std::max<std::int64_t>(part.messages, 1) - 1;
  out += "<span>Page " + std::to_string(at + 1) + " of " + std::to_string(pages.parts.size()) +
         " · messages " + grouped(part.first) + "–" + grouped(last) + "</span>";
  out += at + 1 < pages.parts.size()
             ? "<a rel=\"next\" href=\"" + part_href(pages, at, at + 1) + "\">Newer →</a>"
             : "<span class=\"off\">Newer →</span>";
  return out + "</nav>";
}

// Years in rows, months in columns; a month links to the part holding its first day.
std::string calendar(const PageSet& pages, std::size_t at) {
  std::map<int, std::array<const MonthStart*, 12>> years;
  for (const MonthStart& m : pages.months) {
    auto& row = years[m.year];
    if (!row[m.month - 1]) row[m.month - 1] = &m;
  }
  std::string out =
      "<details class=\"calendar\"><summary>Months</summary><table><caption>Months of this "
      "chat</caption>";
  for (const auto& [year, row] : years) {
    out += "<tr><th scope=\"row\">" + std::to_string(year) + "</th>";
    for (std::size_t i = 0; i < 12; ++i) {
      const MonthStart* m = row[i];
      out += m ? "<td><a href=\"" + part_href(pages, at, m->part, m->anchor) + "\">" +
                     std::string(MONTH_ABBR[i]) + "</a></td>"
               : "<td class=\"off\">" + std::string(MONTH_ABBR[i]) + "</td>";
    }
    out += "</tr>";
  }
  return out + "</table></details>";
}

std::int64_t count_of(const Chat& chat, const std::map<std::int64_t, std::int64_t>& counts) {
  auto found = counts.find(chat.pk);
  return found == counts.end() ? 0 : found->second;
}

// The name is isolated in <bdi> so that an Arabic name does not pull the tags after it into
// its own direction.
std::string index_item(const Chat& chat, std::int64_t count) {
  std::string out = "<li><span><a href='chats/" + esc(link_target(chat.folder)) +
                    "/index.html'><bdi>" + esc(chat.name) + "</bdi></a>";
  if (chat.kind != "chat") out += "<span class='k'>" + esc(chat.kind) + "</span>";
  if (chat.archived) out += "<span class='k'>archived</span>";
  out += "</span><span class='n'>" + count_text(count, "message", "messages") + " · ";
  if (chat.last_date) out += chat.last_date->format("%Y-%m-%d");
  return out + "</span></li>";
}

}  // namespace

std::string grouped(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

std::string count_text(std::int64_t n, std::string_view one, std::string_view many) {
  return grouped(n) + " " + std::string(n == 1 ? one : many);
}

std::string chat_part_start(const Chat& chat, std::int64_t count, const PageSet& pages,
                            std::size_t at, const PageSettings& settings) {
  const std::string name = esc(chat.name);
  std::string out = std::string(PAGE_HEAD) + name + " — WhatsApp</title><style>" +
                    std::string(CSS) +
                    "</style></head><body><header><a href='../../index.html' title='All chats' "
                    "aria-label='All chats'>&larr;</a><div><h1><bdi>" +
                    name + "</bdi></h1>" + chat_subtitle(chat, count) + "</div></header>";
  if (pages.parts.size() > 1) out += part_links(pages, at) + calendar(pages, at);
  return out + zone_line(pages.parts[at], settings) + "<main>";
}

std::string chat_part_end(const PageSet& pages, std::size_t at, std::string_view export_name) {
  std::string out = "</main>";
  if (pages.parts.size() > 1) out += part_links(pages, at);
  return out +
         "<footer style='text-align:center;color:#54656f;font-size:12px;padding:20px'>"
         "Exported by Talvex · " +
         esc(export_name) + " · Powered by <a href='" + esc(MAKER_ADDRESS) +
         "' style='color:#54656f;font-weight:600;text-decoration:none'>Veskar</a></footer>"
         "</body></html>";
}

std::string render_chat_html(const Chat& chat, const std::vector<Message>& messages,
                             std::string_view export_name, const PageSettings& settings) {
  PageSet pages;
  pages.parts.push_back({"index.html", 1, static_cast<std::int64_t>(messages.size()), {}});
  ChatPage page(chat);
  for (const Message& m : messages) {
    page.add(m);
    std::vector<int>& offsets = pages.parts[0].offsets;
    if (m.utc_offset && std::find(offsets.begin(), offsets.end(), *m.utc_offset) == offsets.end())
      offsets.push_back(*m.utc_offset);
  }
  const auto count = static_cast<std::int64_t>(messages.size());
  return chat_part_start(chat, count, pages, 0, settings) + page.text() +
         chat_part_end(pages, 0, export_name);
}

std::string render_index_html(const std::vector<Chat>& chats,
                              const std::map<std::int64_t, std::int64_t>& counts,
                              std::string_view export_name, std::string_view source_label) {
  std::int64_t messages = 0;
  for (const Chat& chat : chats) messages += count_of(chat, counts);
  std::string out = std::string(PAGE_HEAD) + "Talvex — " + esc(export_name) + "</title><style>" +
                    std::string(CSS) + "</style></head><body><header><div><h1>Talvex</h1><small>" +
                    esc(source_label) + " · " + count_text(static_cast<std::int64_t>(chats.size()), "chat", "chats") +
                    " · " + count_text(messages, "message", "messages") +
                    "</small></div></header><main class='index'><ul>";
  for (const Chat& chat : chats) out += index_item(chat, count_of(chat, counts));
  return out +
         "</ul><p class='note'>Each chat folder also contains "
         "<code>messages.csv</code> and a <code>media</code> folder. <code>all_messages.csv</code> "
         "at the top level holds every chat.</p></main></body></html>";
}

}  // namespace talvex
