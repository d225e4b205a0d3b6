#include "export/html.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>

#include "export/extra_words.h"
#include "export/extras_html.h"
#include "export/numbers.h"
#include "export/zone.h"
#include "platform/ascii.h"
#include "platform/text.h"
#include "reading/naming.h"

namespace talvex {

// Literals appended as views: their length is known when compiled, not counted each time.
using namespace std::string_view_literals;
namespace {

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

bool ends_url(char32_t c) {
  return is_unicode_space(c) || c == U'<' || c == U'>' || c == U'"' || c == U'\'';
}

// The length of the address that URL_RE finds at `at`, or 0 when none begins there.
std::size_t url_length_at(std::string_view text, std::size_t at) {
  std::string_view rest = text.substr(at);
  std::size_t scheme = rest.starts_with("https://") ? 8 : rest.starts_with("http://") ? 7 : 0;
  if (scheme == 0) return 0;
  std::size_t end = at + scheme;
  while (end < text.size()) {
    CodePoint c = code_point_at(text, end);
    if (ends_url(c.cp)) break;
    end += c.size;
  }
  return end == at + scheme ? 0 : end - at;
}

bool is_web_address(std::string_view url) {
  const std::string head = ascii_lower(url.substr(0, 8));
  return head.starts_with("http://") || head.starts_with("https://");
}

// A coordinate as it is printed beside the place name: five decimals, rounded.
std::string five_decimals(double value) {
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 5);
  if (result.ec != std::errc()) return shortest_double(value);
  return std::string(buffer, result.ptr);
}

std::string file_href(const Message& m) { return esc(link_target(m.export_file)); }

std::string contact_part(const Message& m, Lang lang) {
  std::string_view label = !m.vcard_name.empty()    ? std::string_view(m.vcard_name)
                           : !m.media_title.empty() ? std::string_view(m.media_title)
                                                    : page_text(lang, Text::contact);
  const std::string card = " (" + std::string(page_text(lang, Text::contact_card)) + ")" +
                           card_numbers_html(m.vcard) + "</div>";
  if (m.export_file.empty()) return "<div class=\"file\">👤 " + esc(label) + card;
  return "<div class=\"file\">👤 <a href=\"" + file_href(m) + "\" download>" + esc(label) + "</a>" +
         card;
}

// Said under a text or a card that the reader cut short.
std::string cut_note(std::string_view note) { return "<div class=\"missing\">" + std::string(note) + "</div>"; }

// A missing coordinate (stored as 0.0) is left blank in the text, as in the CSV files, and is 0
// in the map link, which needs a number.
std::string location_part(const Message& m, Lang lang) {
  std::string map_link = std::string(MAP_SERVICE) + "/?q=" + shortest_double(m.lat.value_or(0.0)) +
                         "," + shortest_double(m.lon.value_or(0.0));
  std::string place = m.media_title.empty() ? std::string(page_text(lang, Text::location)) : esc(m.media_title);
  std::string lat = m.lat ? five_decimals(*m.lat) : "";
  std::string lon = m.lon ? five_decimals(*m.lon) : "";
  return "<div class=\"file\">📍 <a href=\"" + esc(map_link) +
         "\" target=\"_blank\" rel=\"noopener\">" + place + "</a> (" + lat + ", " + lon + ")</div>";
}

// System rows often carry machine data instead of words (JSON, a JID, a bare number); such
// text is no use to a reader and gives way to a neutral label.
std::string_view human_text(const Message& m) {
  std::string_view event = trim_space(!m.text.empty() ? m.text : m.media_title);
  if (event.starts_with('{') || matches_jid_re(event) || all_digits(event)) return {};
  return event;
}

// A notice the reader understood is said in words; the words stored with a notice the reader
// could only number follow them.
std::string system_part(const Message& m, ChatKind chat_kind, Lang lang) {
  const std::string_view event = human_text(m);
  if (m.notice) {
    const bool numbered = m.notice->kind == NoticeKind::group_event;
    return notice_html(*m.notice, chat_kind, numbered ? event : std::string_view(), lang);
  }
  std::string shown = event.empty() ? std::string(page_text(lang, Text::system_event)) : esc(event);
  return "<div dir=\"auto\">⚙️ " + shown + "</div>";
}

std::string file_part(const Message& m, Lang lang) {
  std::string ext = file_extension(m.export_file);
  std::string href = file_href(m);
  if (contains(IMAGE_EXT, ext) && ext != ".heic") {
    const Text alt = m.kind == MessageKind::sticker ? Text::sticker : Text::picture;
    return "<a href=\"" + href + "\" target=\"_blank\"><img src=\"" + href +
           "\" alt=\"" + std::string(page_text(lang, alt)) + "\"></a>";
  }
  // The line under a player names the file and its length, and is what a printed page keeps.
  const std::string file_line = "<a href=\"" + href + "\" download>" +
                                esc(last_component(m.export_file)) + "</a>" +
                                duration_suffix(m.media_duration, lang) + "</div>";
  if (contains(VIDEO_EXT, ext)) {
    return "<video src=\"" + href + "\" controls preload=\"none\"></video><div class=\"file\">🎬 " +
           file_line;
  }
  if (contains(AUDIO_EXT, ext))
    return "<audio src=\"" + href + "\" controls preload=\"none\"></audio><div class=\"file\">🎤 " + file_line;
  std::string name = esc(m.media_title.empty() ? last_component(m.export_file) : m.media_title);
  return "<div class=\"file\">📎 <a href=\"" + href + "\" download>" + name + "</a>" +
         size_suffix(m.media_size, lang) + "</div>";
}

// The one leading part of a bubble that the message's kind and file call for (may be empty).
std::string first_part(const Message& m, ChatKind chat_kind, Lang lang) {
  const std::string_view kind = kind_word(m.kind);
  if (kind == "deleted")
    return "<div class=\"missing\">🚫 " + std::string(page_text(lang, Text::deleted)) + "</div>";
  if (kind == "contact")
    return contact_part(m, lang) + (m.vcard_cut ? cut_note(page_text(lang, Text::vcard_cut)) : "");
  if (kind == "location" && (m.lat || m.lon)) return location_part(m, lang);
  if (kind == "system") return system_part(m, chat_kind, lang);
  if (kind == "call") return call_html(m, lang);
  if (!m.export_file.empty()) return file_part(m, lang);
  if (is_one_of(kind, {"image", "video", "audio", "gif", "sticker", "document"})) {
    // English pages print the kind word itself, as they always have; other languages name it.
    std::string what = !m.media_title.empty() ? esc(m.media_title)
                       : lang == Lang::en     ? esc(kind)
                                              : std::string(kind_label(lang, m.kind));
    return "<div class=\"missing\">" + what + " — " +
           std::string(page_text(lang, Text::media_missing)) + "</div>";
  }
  if (kind == "poll") return "<div class=\"file\">📊 " + std::string(page_text(lang, Text::poll)) + "</div>";
  return "";
}

void append_text_part(std::string& out, const Message& m, Lang lang) {
  const bool own_text = !m.text.empty() && m.kind != MessageKind::contact;
  std::string_view text;
  if (own_text) {
    text = m.text;
  } else if (m.kind == MessageKind::link && !m.media_title.empty()) {
    text = m.media_title;
  } else {
    return;
  }
  out += "<div class=\"txt\" dir=\"auto\">"sv;
  append_text_with_mentions(out, text, m.mentions,
                            own_text && m.text_scan && m.text_scan->html_plain());
  out += "</div>"sv;
  if (own_text && m.text_cut) out += cut_note(page_text(lang, Text::text_cut));
}

// Preview addresses come straight from the database; only web addresses become links, so that
// a "javascript:" or "file:" address cannot act when clicked.
std::string link_preview_part(const Message& m) {
  if (m.kind != MessageKind::link || m.url.empty() || m.text.find(m.url) != std::string::npos)
    return "";
  std::string url = esc(m.url);
  if (!is_web_address(m.url)) return "<div class=\"file\">🔗 " + url + "</div>";
  return "<div class=\"file\">🔗 <a href=\"" + url + "\" target=\"_blank\" rel=\"noopener\">" + url +
         "</a></div>";
}

// The messenger's marks for how far an own message got, each with the word a screen reader says.
struct Mark {
  std::string_view status, glyph, cls;
};
constexpr Mark MARKS[] = {{"pending", "🕓", "pending"}, {"sent", "✓", "sent"},
                          {"delivered", "✓✓", "delivered"}, {"read", "✓✓", "read"},
                          {"played", "✓✓", "read"}};
constexpr std::size_t LANGS = 2;

std::string tick_html(const Mark& mark, Lang lang) {
  const std::string word = page_word(lang, mark.status);
  return " <span class=\"tick " + std::string(mark.cls) + "\" role=\"img\" aria-label=\"" + word +
         "\" title=\"" + word + "\">" + std::string(mark.glyph) + "</span>";
}

void append_tick(std::string& out, std::string_view status, Lang lang) {
  // Every own message has one: each mark's text is made once per language.
  static const auto TICKS = [] {
    std::array<std::array<std::string, std::size(MARKS)>, LANGS> ticks;
    for (std::size_t mark = 0; mark < std::size(MARKS); ++mark) {
      ticks[0][mark] = tick_html(MARKS[mark], Lang::en);
      ticks[1][mark] = tick_html(MARKS[mark], Lang::ar);
    }
    return ticks;
  }();
  for (std::size_t mark = 0; mark < std::size(MARKS); ++mark) {
    if (MARKS[mark].status != status) continue;
    out += TICKS[lang == Lang::ar ? 1 : 0][mark];
    return;
  }
  out += " · "sv;
  append_esc(out, status);
}

// The start of a time line, up to the end of its <time>: "<div class="meta"><time
// datetime="2024-03-05T14:07:09Z">14:07</time>", put together in one piece when it is the
// usual one, as in an English page.
void append_time(std::string& out, const Message& m, Lang lang, UtcIsoText& iso) {
  static constexpr std::string_view OPEN = "<div class=\"meta\"><time datetime=\"", MID = "\">",
                                    CLOSE = "</time>";
  const std::string_view utc = iso.text(*m.unix_time);
  const DateTime& when = *m.when;
  const auto two_digits = [](int v) { return v >= 0 && v < 100; };
  constexpr std::size_t ISO_SIZE = 20;
  if (lang != Lang::en || utc.size() > ISO_SIZE || !two_digits(when.hour) ||
      !two_digits(when.minute)) {
    out.append(OPEN).append(utc).append(MID);
    append_clock_text(out, lang, when);
    out += CLOSE;
    return;
  }
  char text[OPEN.size() + ISO_SIZE + MID.size() + 5 + CLOSE.size()];
  char* p = text;
  for (std::string_view piece : {OPEN, utc, MID}) p = std::copy(piece.begin(), piece.end(), p);
  put_two_digits(p, when.hour);
  p[2] = ':';
  put_two_digits(p + 3, when.minute);
  p = std::copy(CLOSE.begin(), CLOSE.end(), p + 5);
  out.append(text, static_cast<std::size_t>(p - text));
}

void append_time_line(std::string& out, const Message& m, Lang lang, UtcIsoText& iso) {
  if (m.when && m.unix_time) {
    append_time(out, m, lang, iso);
  } else {
    out += "<div class=\"meta\">"sv;
    if (m.when) append_clock_text(out, lang, *m.when);
  }
  if (m.edited) out += edited_html(m, lang);
  if (m.from_me && !m.status.empty()) append_tick(out, m.status, lang);
  if (m.starred) {
    const std::string_view starred = page_text(lang, Text::starred);
    out.append(" <span class=\"star\" role=\"img\" aria-label=\""sv).append(starred);
    out.append("\" title=\""sv).append(starred).append("\">★</span>"sv);
  }
  out += "</div>"sv;
}

// The sender comes first in every bubble, then the time, then the body: the order a screen
// reader reads them in. Where the layout already says who wrote (own messages, one-to-one
// chats) the name is only visually hidden; the style sheet moves the time line to the end.
void append_message(std::string& out, const Chat& chat, const Message& m, bool anchored,
                    Lang lang, const std::optional<std::string>& quote_href, UtcIsoText& iso) {
  const bool sys = m.kind == MessageKind::system;
  // The tags every message opens come in as few pieces as they can.
  out += sys ? "<div class=\"msg sys\""sv
             : m.from_me ? "<div class=\"msg me\""sv : "<div class=\"msg them\""sv;
  if (anchored) {
    // ' id="m<pk>"' in one piece, written back to front.
    char id[DECIMAL_MAX + 7];
    char* const end = id + sizeof id;
    *(end - 1) = '"';
    char* p = decimal_before(end - 1, m.pk) - 6;
    std::memcpy(p, " id=\"m", 6);
    out.append(p, static_cast<std::size_t>(end - p));
  }
  if (sys) {
    out += "><div class=\"bubble\">"sv;
    append_time_line(out, m, lang, iso);
    append_body(out, m, lang, chat.kind);
    out += "</div></div>"sv;
    return;
  }
  if (!m.from_me && chat.kind != ChatKind::chat) {
    out += "><div class=\"bubble\"><div class=\"who c"sv;
    append_decimal(out, sender_colour(m.sender_jid.empty() ? m.sender : m.sender_jid));
    out += "\"><bdi>"sv;
  } else {
    out += "><div class=\"bubble\"><div class=\"who vh\"><bdi>"sv;
  }
  if (m.from_me)
    out += page_text(lang, Text::you);
  else
    append_esc(out, m.sender);
  out += "</bdi></div>"sv;
  append_time_line(out, m, lang, iso);
  append_body(out, m, lang, chat.kind, quote_href);
  out += "</div></div>"sv;
}

bool takes_entity(char c) { return c == '&' || c == '<' || c == '>' || c == '"' || c == '\''; }

// The first byte from `from` on that takes an entity, or the end: texts are long runs without
// one, passed eight bytes at a time.
std::size_t next_entity_byte(std::string_view text, std::size_t from) {
  std::size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    const std::uint64_t word = eight_bytes(text, i);
    const std::uint64_t marks = bytes_equal(word, '&') | bytes_equal(word, '<') |
                                bytes_equal(word, '>') | bytes_equal(word, '"') |
                                bytes_equal(word, '\'');
    if (marks != 0) return i + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
  }
  while (i < text.size() && !takes_entity(text[i])) ++i;
  return i;
}

std::string_view entity_of(char c) {
  switch (c) {
    case '&': return "&amp;"sv;
    case '<': return "&lt;"sv;
    case '>': return "&gt;"sv;
    case '"': return "&quot;"sv;
    default: return "&#x27;"sv;
  }
}

}  // namespace

void append_esc(std::string& out, std::string_view text) {
  for (std::size_t from = 0;;) {
    const std::size_t at = next_entity_byte(text, from);
    out.append(text, from, at - from);
    if (at == text.size()) return;
    out += entity_of(text[at]);
    from = at + 1;
  }
}

std::string esc(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  append_esc(out, text);
  return out;
}

void append_linkified(std::string& out, std::string_view text, bool markup_free) {
  const auto append_text = [&](std::string_view piece) {
    if (markup_free)
      out.append(piece);
    else
      append_esc(out, piece);
  };
  std::size_t plain_start = 0;
  // Addresses can only begin where "http://" or "https://" does, so jump from one "://" to the
  // next: far rarer in a chat than an "h", and each leaves one place where its scheme begins.
  for (std::size_t colon = text.find("://"); colon != std::string_view::npos;
       colon = text.find("://", colon + 1)) {
    const auto scheme_before = [&](std::string_view scheme) {
      return colon >= plain_start + scheme.size() &&
             text.substr(colon - scheme.size(), scheme.size()) == scheme;
    };
    const std::size_t at = scheme_before("https") ? colon - 5
                           : scheme_before("http") ? colon - 4
                                                   : std::string_view::npos;
    if (at == std::string_view::npos) continue;
    const std::size_t length = url_length_at(text, at);
    if (length == 0) continue;
    const std::string_view url = text.substr(at, length);
    append_text(text.substr(plain_start, at - plain_start));
    out += "<a href=\""sv;
    append_text(url);
    out += "\" target=\"_blank\" rel=\"noopener\">"sv;
    append_text(url);
    out += "</a>"sv;
    plain_start = at + length;
    colon = plain_start - 1;
  }
  append_text(text.substr(plain_start));
}

std::string linkify(std::string_view text) {
  std::string out;
  append_linkified(out, text);
  return out;
}

std::string file_extension(std::string_view path) {
  std::string_view name = last_component(path);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return unicode_lower(name.substr(dot));
}

std::string link_target(std::string_view path) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // A browser drops spaces from the end of an address only; inside it they stay readable.
  const std::size_t trailing_spaces = path.find_last_not_of(' ') + 1;
  for (std::size_t i = 0; i < path.size();) {
    const auto b = static_cast<unsigned char>(path[i]);
    // A browser takes a backslash for "/", drops tabs and line breaks from an address and reads
    // a byte outside UTF-8 as U+FFFD. Encoded, each names its own byte again.
    const CodePoint c = code_point_at(path, i);
    const bool encode = b < 0x20 || (b == ' ' && i >= trailing_spaces) || b == 0x7F ||
                        b == '%' || b == '#' || b == '?' || b == '\\' || !c.valid;
    if (encode) {
      out += '%';
      out += HEX[b >> 4];
      out += HEX[b & 0xF];
    } else {
      out.append(path, i, c.size);
    }
    i += c.size;
  }
  return out;
}

// FNV-1a: the same id gets the same colour in every export.
int sender_colour(std::string_view sender_id) {
  std::uint32_t hash = 2166136261u;
  for (char c : sender_id) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return static_cast<int>(hash % SENDER_COLOURS);
}

std::optional<DateTime> day_of(const Message& m) {
  if (!m.when) return std::nullopt;
  return DateTime{m.when->year, m.when->month, m.when->day, 0, 0, 0, 0};
}

void append_body(std::string& out, const Message& message, Lang lang, ChatKind chat_kind,
                 const std::optional<std::string>& quote_href) {
  if (message.kind == MessageKind::system) {
    out += system_part(message, chat_kind, lang);
    if (!message.reactions.empty()) out += reactions_html(message.reactions, lang);
    return;
  }
  if (message.quote) out += quote_html(*message.quote, quote_href, lang);
  const std::size_t start = out.size();
  if (message.view_once)
    out.append("<div class=\"file\">👁 "sv).append(page_text(lang, Text::view_once)).append("</div>"sv);
  // A plain text message has no leading part: the common case skips the kinds' checks.
  if (message.kind != MessageKind::text || !message.export_file.empty())
    out += first_part(message, chat_kind, lang);
  append_text_part(out, message, lang);
  if (message.poll) out += poll_html(*message.poll, lang);
  if (message.kind == MessageKind::link) out += link_preview_part(message);
  if (out.size() == start) {
    out.append("<div class=\"missing\">["sv).append(page_text(lang, Text::unsupported)).append(" "sv);
    append_decimal(out, message.mtype);
    out += "]</div>"sv;
  }
  if (!message.reactions.empty()) out += reactions_html(message.reactions, lang);
}

std::string render_body(const Message& message, Lang lang, ChatKind chat_kind,
                        const std::optional<std::string>& quote_href) {
  std::string out;
  append_body(out, message, lang, chat_kind, quote_href);
  return out;
}

void ChatPage::add(const Message& m) {
  std::optional<DateTime> day = day_of(m);
  if (!started_ || day != previous_day_) {
    text_ += "<div class=\"day\""sv;
    if (day && seen_days_.insert(*day).second) {
      text_ += " id=\"" + day->format("d%Y-%m-%d") + "\"";
      new_days_.push_back(*day);
    }
    text_ += "><span>"sv;
    text_ += day ? day_label(lang_, *day) : std::string(page_text(lang_, Text::unknown_date));
    text_ += "</span></div>"sv;
  }
  started_ = true;
  previous_day_ = day;
  std::optional<std::string> quote_href;
  if (m.quote) quote_href = links_.href(*m.quote);
  links_.seen(m);
  append_message(text_, chat_, m, previous_pk_ != m.pk, lang_, quote_href, iso_);
  previous_pk_ = m.pk;
}

}  // namespace talvex
