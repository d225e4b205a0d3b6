/*
 * Checks the HTML that the export writes, from the smallest piece outwards: escaping, links inside
 * text, file extensions and link targets, the body of one message, a whole chat page, and the
 * index page handed on in pieces. The message and chat builders take raw text, while the helpers
 * that assemble expected pages insert their arguments as they stand, so those must be escaped
 * already. Many tests compare complete markup, so a changed space or attribute order fails them.
 * Generated texts come from fixed seeds and are the same on each run, and the tests share only
 * constants, so they can run in any order.
 */
#include "export/html.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/text.h"

namespace talvex {
namespace {

// Sets only the kind and the text. Every other field keeps its default, and the cases below rely
// on a default message having no file, title, address or coordinates.
Message msg(MessageKind kind, std::string text = "") {
  Message m;
  m.kind = kind;
  m.text = std::move(text);
  return m;
}

// Works on its own copy, so the caller's message stays as it was. An empty file name with a title
// describes media that has a name but no exported file, which several cases below need.
Message with_file(Message m, std::string file, std::string title = "") {
  m.export_file = std::move(file);
  m.media_title = std::move(title);
  return m;
}

// Both quote characters have to be replaced because pages put escaped text into attributes of
// either style: message bodies use double quotes, the page frame and index use single ones.
TEST(Esc, EscapesMarkupAndBothQuotes) {
  EXPECT_EQ(esc("a < b & \"c\""), "a &lt; b &amp; &quot;c&quot;");
  EXPECT_EQ(esc("it's <b>"), "it&#x27;s &lt;b&gt;");
  EXPECT_EQ(esc(""), "");
  // The input need not be valid UTF-8: the two bytes of the accented letter and the stray 0xFF
  // after it come out unchanged.
  EXPECT_EQ(esc("Zo\xC3\xAB \xFF"), "Zo\xC3\xAB \xFF");
}

// Long texts are passed in blocks of bytes: each markup character is found wherever it falls,
// alone, in pairs and next to the bytes that differ from it by one bit.
TEST(Esc, FindsEachMarkupCharacterAtEveryPlaceInALongText) {
  const std::pair<char, std::string> entities[] = {
      {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#x27;"}};
  // Must hold none of the five markup characters, or the expected text below would be wrong. Its
  // near misses include '=' (0x3D) beside '<' (0x3C), '?' (0x3F) beside '>' (0x3E) and '%' (0x25)
  // beside the apostrophe (0x27).
  const std::string filler = "Zo\xC3\xAB %.=?;:.!(),\x80\xFF\x00ab";
  for (const auto& [c, entity] : entities) {
    for (std::size_t at = 0; at < 40; ++at) {
      // The sizes put the character at the very end (at + 1), make a pair end the text (at + 2),
      // leave a short tail (at + 9), or keep the length at 41 while the place moves. Since at
      // stops at 39, a size of 41 has room for the pair every time.
      for (std::size_t size : {at + 1, at + 2, at + 9, std::size_t{41}}) {
        std::string text;
        // Stepping by 7 mixes the filler, so bytes that are neighbours in it are not neighbours in
        // the text.
        for (std::size_t i = 0; i < size; ++i) text += filler[(i * 7) % filler.size()];
        text[at] = c;
        if (at + 1 < size) text[at + 1] = c;
        std::string expected;
        // The expected text is built from the planted positions, not by looking at the characters,
        // so a filler byte that was escaped by mistake would show up as a difference.
        for (std::size_t i = 0; i < size; ++i)
          expected += (i == at || (i == at + 1 && at + 1 < size)) ? entity : std::string(1, text[i]);
        EXPECT_EQ(esc(text), expected) << c << " at " << at << " of " << size;
      }
    }
  }
}

// The cases fix where an address starts and ends. The scheme must be lower case but may follow a
// letter directly, a closing full stop stays part of the address, and a quote, an angle bracket or
// a no-break space ends it. A scheme with nothing after it remains plain text. An ampersand inside
// an address is escaped in the href as well as in the visible text.
TEST(Linkify, LinksLowerCaseWebAddressesAndEscapesEverything) {
  const std::pair<const char*, const char*> cases[] = {
      {"a < b & \"c\"", "a &lt; b &amp; &quot;c&quot;"},
      {"see https://x.example/a. Next",
       "see <a href=\"https://x.example/a.\" target=\"_blank\" "
       "rel=\"noopener\">https://x.example/a.</a> Next"},
      {"http://x.example/?a=1&b=2",
       "<a href=\"http://x.example/?a=1&amp;b=2\" target=\"_blank\" rel=\"noopener\">"
       "http://x.example/?a=1&amp;b=2</a>"},
      {"HTTP://X.EXAMPLE and Https://x.example", "HTTP://X.EXAMPLE and Https://x.example"},
      {"say \"https://x.example/q\" ok",
       "say &quot;<a href=\"https://x.example/q\" target=\"_blank\" "
       "rel=\"noopener\">https://x.example/q</a>"
       "&quot; ok"},
      {"x https://a.example/it's",
       "x <a href=\"https://a.example/it\" target=\"_blank\" rel=\"noopener\">"
       "https://a.example/it</a>&#x27;s"},
      {"<https://a.example>",
       "&lt;<a href=\"https://a.example\" target=\"_blank\" rel=\"noopener\">"
       "https://a.example</a>&gt;"},
      {"https://a.example\xC2\xA0tail",
       "<a href=\"https://a.example\" target=\"_blank\" rel=\"noopener\">"
       "https://a.example</a>\xC2\xA0tail"},
      {"http:// nothing https://", "http:// nothing https://"},
      {"http://a.example\nhttps://b.example",
       "<a href=\"http://a.example\" target=\"_blank\" rel=\"noopener\">http://a.example</a>\n"
       "<a href=\"https://b.example\" target=\"_blank\" rel=\"noopener\">https://b.example</a>"},
      {"xhttps://caf\xC3\xA9.example",
       "x<a href=\"https://caf\xC3\xA9.example\" target=\"_blank\" "
       "rel=\"noopener\">https://caf\xC3\xA9.example</a>"},
      {"", ""},
  };
  for (const auto& [text, html] : cases) EXPECT_EQ(linkify(text), html) << text;
}

TEST(Linkify, EscapesTextWithoutAddressesExactlyLikeEsc) {
  unsigned state = 7;
  // Characters are drawn byte by byte, so the multi-byte sequences at the end of this string are
  // usually torn apart and the texts contain broken UTF-8.
  const std::string alphabet = "ahtp:/s <>\"'&\xC2\xA0\xE2\x80\xFF";
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    for (int n = static_cast<int>(state % 16); n > 0; --n) {
      // A linear congruential step on an unsigned value, where overflow wraps by definition. The
      // pick below uses the bits from 16 upwards because the lowest bits of such a generator
      // repeat after very few steps.
      state = state * 1103515245 + 12345;
      text += alphabet[(state >> 16) % alphabet.size()];
    }
    state = state * 1103515245 + 12345;
    std::string html = linkify(text);
    // The comparison with esc holds only where no scheme occurs, since linkify may add anchor
    // markup otherwise. With at most 15 bytes per text, a complete scheme turns up rarely, so
    // nearly all texts are compared.
    if (text.find("http://") == std::string::npos && text.find("https://") == std::string::npos) {
      EXPECT_EQ(html, esc(text)) << text;
    }
    // Nothing is compared here: render_body just has to return when the same arbitrary bytes serve
    // as text, address and file name at once.
    Message m = msg(MessageKind::link, text);
    m.url = text;
    m.export_file = text;
    render_body(m);
  }
}

// The rule of linkify, position by position from the left: where "http://" or "https://"
// begins, the address runs to the next whitespace, "<", ">" or quote, and is a link when
// something follows its scheme; everything else is escaped.
std::string linkify_by_the_rule(std::string_view text) {
  std::string out;
  // Start of the text not yet written: everything before it is already in out, either escaped or
  // as a link.
  std::size_t plain = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const std::string_view rest = text.substr(at);
    // Length of the scheme that begins exactly here, or 0 for none. The two prefixes differ at
    // their fifth byte, so at most one can match.
    const std::size_t scheme = rest.starts_with("https://") ? 8 : rest.starts_with("http://") ? 7 : 0;
    if (scheme == 0) continue;
    std::size_t end = at + scheme;
    while (end < text.size()) {
      // Decodes a whole code point instead of testing single bytes, because a space such as U+00A0
      // takes two bytes in UTF-8. Stepping by its size keeps end on a character boundary.
      const CodePoint c = code_point_at(text, end);
      if (is_unicode_space(c.cp) || c.cp == U'<' || c.cp == U'>' || c.cp == U'"' || c.cp == U'\'')
        break;
      end += c.size;
    }
    if (end == at + scheme) continue;
    const std::string url = esc(text.substr(at, end - at));
    out += esc(text.substr(plain, at - plain)) + "<a href=\"" + url +
           "\" target=\"_blank\" rel=\"noopener\">" + url + "</a>";
    plain = end;
    at = end - 1;
  }
  // Adds the tail after the last address. Without any address plain is still 0, and the result is
  // simply the escaped text.
  return out + esc(text.substr(plain));
}

// Schemes run into each other, are cut short, follow an address or stand inside one.
TEST(Linkify, FindsEveryAddressTheRuleFinds) {
  // Fragments and complete schemes are mixed so that joining them can form an address across two
  // pieces, for example "http" followed by "://", or run one scheme straight into another.
  const std::string pieces[] = {"http", "https", "://", ":", "/", "h", "s", "x", " ", "<", "'",
                                "\xC2\xA0", "\xC3\xA9", "http://", "https://a", "&"};
  unsigned state = 11;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = static_cast<int>(state % 12); n > 0; --n) {
      state = state * 1103515245 + 12345;
      text += pieces[(state >> 16) % std::size(pieces)];
    }
    state = state * 1103515245 + 12345;
    // Stops at the first difference and prints the text, as one fault could otherwise repeat over
    // thousands of texts.
    ASSERT_EQ(linkify(text), linkify_by_the_rule(text)) << text;
  }
  // Pins the reference itself to a written-out result. Without this, linkify and the reference
  // could agree on the same wrong answer.
  EXPECT_EQ(linkify_by_the_rule("xhttps://a b"),
            "x<a href=\"https://a\" target=\"_blank\" rel=\"noopener\">https://a</a> b");
}

// The extension keeps its dot and is lowered in case, so callers can compare it directly. A dot in
// a folder name does not count, a name that only starts with a dot has no extension, and a name
// ending in a dot yields just ".".
TEST(FileExtension, TakesTheLastDotOfTheLastComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"media/IMG_1.JPG", ".jpg"},
      {"a.tar.gz", ".gz"},
      {"name.", "."},
      {"media/.hidden", ""},
      {"noext", ""},
      {"media.d/noext", ""},
      {"v.OPUS", ".opus"},
      {"", ""},
      {"dir/x.HeIc", ".heic"},
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(file_extension(path), ext) << path;
}

// What gets percent-encoded is what a browser would read differently in a link: a backslash acts
// as a slash, '#' and '?' end the path, tabs and line breaks are dropped, and spaces at the end
// are trimmed. The percent sign is encoded too, so a file really called "%2e%2e" is not decoded
// into a parent folder. Slashes and inner spaces stay. Markup characters also stay, so the result
// still needs escaping before it goes into an attribute.
TEST(LinkTarget, EncodesWhatWouldNameAnotherFileAndKeepsOrdinaryNamesReadable) {
  using namespace std::string_literals;
  // The literal with the s suffix keeps its NUL byte and the letter behind it. A plain literal
  // would be cut at the NUL when converted to a string, and the "%00" case would test nothing.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"media/IMG_0042.jpg", "media/IMG_0042.jpg"},
      {"chats/Zo\xC3\xAB \xF0\x9F\x98\x80/index.html", "chats/Zo\xC3\xAB \xF0\x9F\x98\x80/index.html"},
      {"media/a\\b.jpg", "media/a%5Cb.jpg"},
      {"media/..\\..\\x.jpg", "media/..%5C..%5Cx.jpg"},
      {"Team #1", "Team %231"},
      {"100%? a&b <c>", "100%25%3F a&b <c>"},
      {"media/a b.jpg  ", "media/a b.jpg%20%20"},
      {"   ", "%20%20%20"},
      {"media/a\tb\nc\rd.jpg", "media/a%09b%0Ac%0Dd.jpg"},
      {"media/a\x7F\x01.jpg", "media/a%7F%01.jpg"},
      {"media/a\0b"s, "media/a%00b"},
      {"media/\xFF\xC3.jpg", "media/%FF%C3.jpg"},
      {"media/%2e%2e", "media/%252e%252e"},
      {"", ""},
  };
  for (const auto& [path, target] : cases) EXPECT_EQ(link_target(path), target) << path;
}

// A media file whose name holds a backslash is linked as that one file, not a subfolder's.
TEST(RenderBody, LinksAMediaNameWithABackslashToItsOwnFile) {
  // The same encoded target has to appear in both the anchor and the image source, otherwise the
  // picture shown and the file opened could differ.
  const std::string body = render_body(with_file(msg(MessageKind::image), "media/a\\b #1.jpg"));
  EXPECT_EQ(body, "<a href=\"media/a%5Cb %231.jpg\" target=\"_blank\"><img src=\"media/a%5Cb "
                  "%231.jpg\" alt=\"Picture\"></a>");
}

// Each case shows which form wins when several fields are set. Contacts, places, system messages
// and calls are decided by kind. For media the extension decides as well: a jpg image is shown in
// place, while a heic one becomes a download link.
TEST(RenderBody, WritesTheFirstMatchingRowOfTheTable) {
  Message contact = with_file(msg(MessageKind::contact, "BEGIN:VCARD"), "media/contact-12.vcf");
  contact.vcard_name = "Sam <Lee>";
  // The card's raw text never reaches the page: without a file, a name or a title, only the
  // general label is shown.
  Message bare_contact = msg(MessageKind::contact, "BEGIN:VCARD");
  Message titled_contact = with_file(msg(MessageKind::contact), "", "Card \"A\"");
  Message place = with_file(msg(MessageKind::location), "", "Caf\xC3\xA9 & Bar");
  // The map link carries the coordinates in full, while the visible pair is rounded to five
  // decimals: 52.520008 is shown as 52.52001 and -0.127604 as -0.12760.
  place.lat = 52.520008;
  place.lon = -0.127604;
  // One coordinate is enough to be drawn as a place. The missing longitude becomes 0.0 in the link
  // and stays empty in the visible pair.
  Message half_place = msg(MessageKind::location);
  half_place.lat = 52.52;
  // Has an address and a file as well, to show that the system kind goes first: neither of them
  // appears in the expected output.
  Message system_gone = msg(MessageKind::system, "gone");
  system_gone.url = "https://x.example";
  system_gone.export_file = "media/a.jpg";

  // Titles are used differently by kind. Documents and undisplayable images use the title as link
  // text and fall back to the file's base name, but the audio case shows "v.opus" although it has
  // the title "Voice". A missing file is named by its title when it has one, otherwise by the word
  // for its kind.
  const std::pair<Message, std::string> cases[] = {
      {msg(MessageKind::deleted), "<div class=\"missing\">🚫 This message was deleted</div>"},
      {contact,
       "<div class=\"file\">👤 <a href=\"media/contact-12.vcf\" download>Sam &lt;Lee&gt;</a> "
       "(contact card)</div>"},
      {bare_contact, "<div class=\"file\">👤 Contact (contact card)</div>"},
      {titled_contact, "<div class=\"file\">👤 Card &quot;A&quot; (contact card)</div>"},
      {place,
       "<div class=\"file\">📍 <a href=\"https://www.google.com/maps/?q=52.520008,-0.127604\" "
       "target=\"_blank\" rel=\"noopener\">Caf\xC3\xA9 &amp; Bar</a> (52.52001, -0.12760)</div>"},
      {half_place,
       "<div class=\"file\">📍 <a href=\"https://www.google.com/maps/?q=52.52,0.0\" "
       "target=\"_blank\" rel=\"noopener\">Location</a> (52.52000, )</div>"},
      {system_gone, "<div dir=\"auto\">⚙️ gone</div>"},
      {msg(MessageKind::call), "<div class=\"file\">📞 Call</div>"},
      {with_file(msg(MessageKind::image), "media/IMG_1.JPG"),
       "<a href=\"media/IMG_1.JPG\" target=\"_blank\"><img src=\"media/IMG_1.JPG\" "
       "alt=\"Picture\"></a>"},
      {with_file(msg(MessageKind::sticker), "media/s.webp"),
       "<a href=\"media/s.webp\" target=\"_blank\"><img src=\"media/s.webp\" "
       "alt=\"Sticker\"></a>"},
      {with_file(msg(MessageKind::image), "media/IMG_2.heic"),
       "<div class=\"file\">📎 <a href=\"media/IMG_2.heic\" download>IMG_2.heic</a></div>"},
      {with_file(msg(MessageKind::image), "media/IMG_2.heic", "Beach"),
       "<div class=\"file\">📎 <a href=\"media/IMG_2.heic\" download>Beach</a></div>"},
      {with_file(msg(MessageKind::gif), "media/g.mp4"),
       "<video src=\"media/g.mp4\" controls preload=\"none\"></video><div class=\"file\">🎬 "
       "<a href=\"media/g.mp4\" download>g.mp4</a></div>"},
      {with_file(msg(MessageKind::audio), "media/v.opus", "Voice"),
       "<audio src=\"media/v.opus\" controls preload=\"none\"></audio><div class=\"file\">🎤 "
       "<a href=\"media/v.opus\" download>v.opus</a></div>"},
      {with_file(msg(MessageKind::document), "media/report.tar.gz", "Q1 <report>"),
       "<div class=\"file\">📎 <a href=\"media/report.tar.gz\" download>Q1 "
       "&lt;report&gt;</a></div>"},
      {with_file(msg(MessageKind::document), "media/noext"),
       "<div class=\"file\">📎 <a href=\"media/noext\" download>noext</a></div>"},
      {with_file(msg(MessageKind::image), "media/a#1?.jpg"),
       "<a href=\"media/a%231%3F.jpg\" target=\"_blank\"><img src=\"media/a%231%3F.jpg\" "
       "alt=\"Picture\"></a>"},
      {msg(MessageKind::image), "<div class=\"missing\">image — media not available in this backup</div>"},
      {with_file(msg(MessageKind::video), "", "Holiday & co"),
       "<div class=\"missing\">Holiday &amp; co — media not available in this backup</div>"},
      {msg(MessageKind::sticker),
       "<div class=\"missing\">sticker — media not available in this backup</div>"},
      {msg(MessageKind::poll), "<div class=\"file\">📊 Poll</div>"},
  };
  for (const auto& [m, html] : cases)
    EXPECT_EQ(render_body(m), html) << kind_word(m.kind) << " " << m.export_file;
}

// The second check looks for the English word alone, because a kind word that bypassed the
// translation would still leave the rest of the Arabic notice intact.
TEST(RenderBody, NamesAMissingFilesKindInThePagesLanguage) {
  EXPECT_EQ(render_body(msg(MessageKind::image), Lang::ar),
            "<div class=\"missing\">" + std::string(page_text(Lang::ar, Text::photo)) + " — " +
                std::string(page_text(Lang::ar, Text::media_missing)) + "</div>");
  EXPECT_EQ(render_body(msg(MessageKind::document), Lang::ar).find("document"), std::string::npos);
}

// A system text is shown only when it reads like a sentence. JSON, digits, a messaging id and
// blank text all give way to the label, and superscript digits count as digits too. An ordinary
// mail address is kept. When the text is empty the title takes its place, and outer spaces are
// trimmed before escaping.
TEST(RenderBody, ReplacesMachineDataInSystemMessagesWithALabel) {
  const std::pair<Message, std::string> cases[] = {
      {msg(MessageKind::system, "{\"t\":1}"), "Group / system event"},
      {msg(MessageKind::system, "12345"), "Group / system event"},
      {msg(MessageKind::system, " \xC2\xB9\xC2\xB2 "), "Group / system event"},
      {msg(MessageKind::system, "15555550123@s.whatsapp.net"), "Group / system event"},
      {msg(MessageKind::system), "Group / system event"},
      {msg(MessageKind::system, "   "), "Group / system event"},
      {with_file(msg(MessageKind::system), "", " Anna added Bob "), "Anna added Bob"},
      {msg(MessageKind::system, " <b>Ann</b> left "), "&lt;b&gt;Ann&lt;/b&gt; left"},
      {msg(MessageKind::system, "user@example.com"), "user@example.com"},
  };
  for (const auto& [m, shown] : cases) {
    EXPECT_EQ(render_body(m), "<div dir=\"auto\">⚙️ " + shown + "</div>") << m.text;
  }
}

TEST(RenderBody, AddsTextLinkPreviewOrFallback) {
  Message caption = msg(MessageKind::image, "Look <here>");
  // The text already contains the address, so no separate preview line follows it.
  Message linked = msg(MessageKind::link, "see https://a.example/x");
  linked.url = "https://a.example/x";
  // Here the address stands in the title, not in the text. The title is shown and linked as the
  // text, and the preview line is still added, so the address appears twice.
  Message titled_link = with_file(msg(MessageKind::link), "", "Example https://b.example");
  titled_link.url = "https://b.example";
  Message preview = msg(MessageKind::link, "hi");
  preview.url = "https://b.example/?a=1&b=\"2\"";
  // A place without either coordinate has nothing to draw, and with no text it ends in the
  // fallback notice, which carries the raw type number: 5 here, and the default 0 for the empty
  // text message.
  Message no_coords = msg(MessageKind::location);
  no_coords.mtype = 5;

  const std::pair<Message, std::string> cases[] = {
      {caption,
       "<div class=\"missing\">image — media not available in this backup</div>"
       "<div class=\"txt\" dir=\"auto\">Look &lt;here&gt;</div>"},
      {linked,
       "<div class=\"txt\" dir=\"auto\">see <a href=\"https://a.example/x\" target=\"_blank\" "
       "rel=\"noopener\">https://a.example/x</a></div>"},
      {titled_link,
       "<div class=\"txt\" dir=\"auto\">Example <a href=\"https://b.example\" target=\"_blank\" "
       "rel=\"noopener\">https://b.example</a></div><div class=\"file\">🔗 <a "
       "href=\"https://b.example\" "
       "target=\"_blank\" rel=\"noopener\">https://b.example</a></div>"},
      {preview,
       "<div class=\"txt\" dir=\"auto\">hi</div><div class=\"file\">🔗 <a href=\"https://b.example/"
       "?a=1&amp;b=&quot;2&quot;\" target=\"_blank\" rel=\"noopener\">https://b.example/?a=1&amp;b="
       "&quot;2&quot;</a></div>"},
      {msg(MessageKind::text, "a\nb"), "<div class=\"txt\" dir=\"auto\">a\nb</div>"},
      {msg(MessageKind::text), "<div class=\"missing\">[unsupported message type 0]</div>"},
      {no_coords, "<div class=\"missing\">[unsupported message type 5]</div>"},
      {msg(MessageKind::other, "x"), "<div class=\"txt\" dir=\"auto\">x</div>"},
  };
  for (const auto& [m, html] : cases)
    EXPECT_EQ(render_body(m), html) << kind_word(m.kind) << " " << m.text;
}

// A preview address becomes a link only when it begins with http or https, in any mix of case,
// unlike linkify, which wants lower case. The scheme must be at the very first byte, so a leading
// space is enough to leave the address as escaped text. The messages have no text, which leaves
// the preview line as the whole output.
TEST(RenderBody, LinksPreviewAddressesOnlyForTheWebSchemes) {
  const std::pair<const char*, std::string> cases[] = {
      {"javascript:alert(1)", "<div class=\"file\">🔗 javascript:alert(1)</div>"},
      {"JavaScript:alert('x')", "<div class=\"file\">🔗 JavaScript:alert(&#x27;x&#x27;)</div>"},
      {"data:text/html,<script>", "<div class=\"file\">🔗 data:text/html,&lt;script&gt;</div>"},
      {" https://a.example", "<div class=\"file\">🔗  https://a.example</div>"},
      {"httpx://a.example", "<div class=\"file\">🔗 httpx://a.example</div>"},
      {"HTTPS://A.example/Q",
       "<div class=\"file\">🔗 <a href=\"HTTPS://A.example/Q\" target=\"_blank\" "
       "rel=\"noopener\">HTTPS://A.example/Q</a></div>"},
      {"Http://a.example",
       "<div class=\"file\">🔗 <a href=\"Http://a.example\" target=\"_blank\" "
       "rel=\"noopener\">Http://a.example</a></div>"},
  };
  for (const auto& [url, html] : cases) {
    Message m = msg(MessageKind::link);
    m.url = url;
    EXPECT_EQ(render_body(m), html) << url;
  }
}

// `small` is the header's whole second line, its tag included.
// `top` is what printed sheets say at their top (as a CSS string's inside).
std::string page_start(const std::string& name, const std::string& small, const std::string& top,
                       const std::string& zone = "UTC</bdi>.") {
  // The print rules form a style element of their own because they hold the chat's name and day,
  // which differ from page to page, while the shared CSS stays the same.
  const std::string print = "<style>@page{margin:16mm 12mm;@top-center{content:\"" + top +
                            "\";font-size:9pt}@bottom-center{content:counter(page) \" / \" "
                            "counter(pages);font-size:9pt}}</style>";
  // The name goes in unescaped, in the title and in the heading, so pass it already escaped. The
  // zone argument brings its own closing tag and full stop, as offsets may have to follow outside
  // the isolated zone name.
  return "<!doctype html><html lang='en' dir='ltr'><head><meta charset='utf-8'><meta "
         "name='viewport' content='width=device-width,initial-scale=1'><title>" +
         name + " — WhatsApp</title><style>" + std::string(CSS) + "</style>" + print +
         "</head><body><header><a href='../../index.html' title='All chats' "
         "aria-label='All chats'>&larr;</a><div><h1><bdi>" +
         name + "</bdi></h1>" + small +
         "</div><a class='find' href='../../search.html'>Search</a></header><p class=\"zone\">Times are shown in <bdi>" +
         zone + "</p><main>";
}

std::string page_end(const std::string& export_name) {
  return "</main><footer style='text-align:center;font-size:12px;padding:20px'>Exported by "
         "Talvex · <bdi>" +
         export_name +
         "</bdi> · Powered by <a href='https://veskar.com' "
         "style='font-weight:600;text-decoration:none'>Veskar</a></footer></body></html>";
}

// A day line; `anchor` ("d2024-03-05") on the first line of each day only.
std::string day(const std::string& label, const std::string& anchor = "") {
  std::string id = anchor.empty() ? "" : " id=\"" + anchor + "\"";
  return "<div class=\"day\"" + id + "><span>" + label + "</span></div>";
}

// The escaped form of the sender that dated() sets in raw form. The two must be changed together,
// or each expected bubble from another person stops matching.
const std::string ANN = "Ann &quot;A&quot; &lt;x&gt;";  // the sender of dated()'s messages

// The sender line: shown in a sender's colour (`colour` >= 0) or visually hidden.
std::string who(const std::string& name, int colour = -1) {
  // A colour of 3 gives class "c3". The default of -1 gives "vh", which keeps the name in the
  // markup for screen readers without showing it.
  std::string cls = colour < 0 ? "vh" : "c" + std::to_string(colour);
  return "<div class=\"who " + cls + "\"><bdi>" + name + "</bdi></div>";
}

// The markup of a bubble holding the plain text `text`: sender, time line, body.
std::string bubble(const std::string& cls, const std::string& text, const std::string& meta,
                   const std::string& who_line = "", const std::string& id = "") {
  std::string out = "<div class=\"msg " + cls + "\"" + (id.empty() ? "" : " id=\"" + id + "\"") +
                    "><div class=\"bubble\">";
  if (cls != "sys") {
    // An empty who_line stands for the hidden sender line. Group tests pass a coloured line
    // instead, since only there is another person's name visible.
    out += who_line.empty() ? who(cls == "me" ? "You" : ANN) : who_line;
    out += "<div class=\"meta\">" + meta + "</div>";
  }
  out += "<div class=\"txt\" dir=\"auto\">" + text + "</div>";
  return out + "</div></div>";
}

std::string tick(const std::string& cls, const std::string& status, const std::string& glyph) {
  return " <span class=\"tick " + cls + "\" role=\"img\" aria-label=\"" + status +
         "\" title=\"" + status + "\">" + glyph + "</span>";
}

// Leaves unix_time and utc_offset at their defaults, so the time line is expected as plain "14:07"
// without a time element. No date at all puts the message under "Unknown date" with an empty time
// line. The pk is not set either, so callers that expect an anchor assign it themselves.
Message dated(std::string text, std::optional<DateTime> when, bool from_me = false) {
  Message m = msg(MessageKind::text, std::move(text));
  m.when = when;
  m.from_me = from_me;
  m.sender = from_me ? "You" : "Ann \"A\" <x>";
  return m;
}

Chat chat_of(std::string name, ChatKind kind, std::string jid) {
  Chat chat;
  chat.name = std::move(name);
  chat.kind = kind;
  chat.jid = std::move(jid);
  return chat;
}

// Numbers the messages' pks from 1, so that each bubble carries its own anchor.
std::vector<Message> numbered(std::vector<Message> messages) {
  for (std::size_t i = 0; i < messages.size(); ++i) messages[i].pk = static_cast<std::int64_t>(i + 1);
  return messages;
}

TEST(RenderChatHtml, WritesFrameDaySeparatorsAnchorsAndTimeLines) {
  const DateTime tue{2024, 3, 5, 14, 7, 0, 0};
  const DateTime tue_late{2024, 3, 5, 23, 59, 59, 0};
  const DateTime wed{2024, 3, 6, 8, 5, 0, 0};
  // A day line is due whenever the day differs from that of the message before, not once per day.
  // This order gives six lines: unknown, Tuesday, unknown, Tuesday, Wednesday, Tuesday. Only the
  // first Tuesday and the Wednesday carry an anchor, because an id may occur only once in a page.
  std::vector<Message> messages = numbered({
      dated("u1", std::nullopt), dated("u2", std::nullopt), dated("d1", tue, true),
      dated("u3", std::nullopt), dated("d2", tue_late),     dated("d3", wed),
      dated("d4", tue),
  });
  messages[2].status = "read";
  messages[2].starred = true;
  messages[4].status = "read";  // incoming: never shown
  messages[5].starred = true;
  Chat chat = chat_of("<b>Tom & \"Jerry\"</b>", ChatKind::chat, "15555550123@s.whatsapp.net");
  // The printed heading needs another form of the same name. Inside a style element entities are
  // not decoded, so the ampersand stays raw, quotes take a backslash, and "<" is written as the
  // CSS escape "\3C " so that no closing tag can form. The space there ends the hex escape and is
  // not shown.
  const std::string name = "&lt;b&gt;Tom &amp; &quot;Jerry&quot;&lt;/b&gt;";
  const std::string star =
      " <span class=\"star\" role=\"img\" aria-label=\"starred\" title=\"starred\">★</span>";

  // A day met again later gets its line again, but its anchor only once.
  std::string expected =
      page_start(name,
                 "<small title=\"15555550123@s.whatsapp.net\">chat · 7 messages · "
                 "<bdi>+15555550123</bdi></small>",
                 "\\3C b>Tom & \\\"Jerry\\\"\\3C /b> · Tuesday, 05 March 2024 · UTC") +
      day("Unknown date") + bubble("them", "u1", "", "", "m1") + bubble("them", "u2", "", "", "m2") +
      day("Tuesday, 05 March 2024", "d2024-03-05") +
      bubble("me", "d1", "14:07" + tick("read", "read", "✓✓") + star, "", "m3") + day("Unknown date") +
      bubble("them", "u3", "", "", "m4") + day("Tuesday, 05 March 2024") +
      bubble("them", "d2", "23:59", "", "m5") + day("Wednesday, 06 March 2024", "d2024-03-06") +
      bubble("them", "d3", "08:05" + star, "", "m6") + day("Tuesday, 05 March 2024") +
      bubble("them", "d4", "14:07", "", "m7") + page_end("Export &amp; &lt;2024&gt;");
  EXPECT_EQ(render_chat_html(chat, messages, "Export & <2024>"), expected);
}

TEST(RenderChatHtml, GivesEachTimeItsUtcValueAndNamesTheZoneWithItsOffsets) {
  std::vector<Message> messages = numbered({dated("winter", DateTime{2024, 1, 10, 9, 15, 0, 0}),
                                            dated("summer", DateTime{2024, 7, 10, 10, 15, 0, 0}),
                                            dated("again", DateTime{2024, 7, 11, 10, 15, 0, 0})});
  // The date given to a message is its local time, so it must equal unix_time plus utc_offset: in
  // the summer message 09:15 UTC plus 3600 seconds is 10:15. The page shows the local time and
  // puts the UTC one into the datetime attribute.
  messages[0].unix_time = 1704878100;  // 2024-01-10 09:15 UTC
  messages[0].utc_offset = 0;
  messages[1].unix_time = 1720602900;  // 2024-07-10 09:15 UTC
  messages[1].utc_offset = 3600;
  messages[2].unix_time = 1720689300;
  // Repeats the offset of the message before, so the zone line has to list each distinct offset
  // once and not one per message.
  messages[2].utc_offset = 3600;
  std::string page =
      render_chat_html(chat_of("Ann", ChatKind::chat, ""), messages, "e", PageSettings{"Europe/London"});
  EXPECT_NE(page.find("<p class=\"zone\">Times are shown in <bdi>Europe/London</bdi>, "
                      "<bdi>UTC+00:00</bdi> / <bdi>UTC+01:00</bdi>.</p>"),
            std::string::npos);
  EXPECT_NE(page.find("<time datetime=\"2024-01-10T09:15:00Z\">09:15</time>"), std::string::npos);
  EXPECT_NE(page.find("<time datetime=\"2024-07-10T09:15:00Z\">10:15</time>"), std::string::npos);
}

TEST(RenderChatHtml, ShowsSenderLinesOnlyForOthersInGroupsAndNoRawIds) {
  const DateTime when{2024, 3, 5, 9, 30, 0, 0};
  // A copy of an incoming message, so it does have a sender. The expected page shows that a system
  // message gets no sender line even in a group.
  Message system = dated("Ann joined", when);
  system.kind = MessageKind::system;
  std::vector<Message> messages = numbered({dated("hi", when), dated("yo", when, true), system});
  messages[1].status = "sent";
  // The colour is computed from the raw sender, as the page does, while the shown name is the
  // escaped one. Using the escaped form for both would usually pick another colour.
  const std::string ann = who(ANN, sender_colour("Ann \"A\" <x>"));
  const std::string tuesday = day("Tuesday, 05 March 2024", "d2024-03-05");

  // The group's id may appear only in the tooltip of the header line. Being no phone number, it
  // must not be shown as one.
  Chat group = chat_of("Team #1", ChatKind::group, "120363000000000000@g.us");
  std::string expected_group =
      page_start("Team #1", "<small title=\"120363000000000000@g.us\">group · 3 messages</small>",
                 "Team #1 · Tuesday, 05 March 2024 · UTC") +
      tuesday + bubble("them", "hi", "09:30", ann, "m1") +
      bubble("me", "yo", "09:30" + tick("sent", "sent", "✓"), "", "m2") +
      "<div class=\"msg sys\" id=\"m3\"><div class=\"bubble\"><div class=\"meta\">09:30</div>"
      "<div dir=\"auto\">⚙️ Ann joined</div></div></div>" +
      page_end("e");
  EXPECT_EQ(render_chat_html(group, messages, "e"), expected_group);

  // Without an id the tooltip attribute is left out altogether. The sender is visible here just as
  // in a group.
  Chat broadcast = chat_of("List", ChatKind::broadcast, "");
  EXPECT_EQ(render_chat_html(broadcast, {messages[0]}, "e"),
            page_start("List", "<small>broadcast · 1 message</small>",
                       "List · Tuesday, 05 March 2024 · UTC") +
                tuesday +
                bubble("them", "hi", "09:30", ann, "m1") + page_end("e"));

  // This id is all digits before the "@" but belongs to no phone number, so it must not turn into
  // a "+" number as the one in the first chat page does.
  Chat one = chat_of("Ann", ChatKind::chat, "98765432100123@lid");
  EXPECT_EQ(render_chat_html(one, {messages[0]}, "e"),
            page_start("Ann", "<small title=\"98765432100123@lid\">chat · 1 message</small>",
                       "Ann · Tuesday, 05 March 2024 · UTC") +
                tuesday + bubble("them", "hi", "09:30", "", "m1") + page_end("e"));
}

// With no dated message the printed heading holds only the name and the zone, and neither a day
// line nor a bubble stands between header and footer.
TEST(RenderChatHtml, WritesAnEmptyChatAsFrameOnly) {
  Chat chat = chat_of("Ann", ChatKind::chat, "");
  EXPECT_EQ(render_chat_html(chat, {}, "x"),
            page_start("Ann", "<small>chat · 0 messages</small>", "Ann · UTC") + page_end("x"));
}

TEST(ChatPage, AnchorsEachMessageOnceAndRepeatsTheDayLineForANewPart) {
  const DateTime tue{2024, 3, 5, 14, 7, 0, 0};
  std::vector<Message> messages = {dated("a", tue), dated("b", tue), dated("c", tue)};
  messages[0].pk = 5;
  messages[1].pk = 5;  // a second card of the same message: one anchor for both
  messages[2].pk = 6;
  Chat chat = chat_of("Ann", ChatKind::chat, "");
  ChatPage page(chat);
  page.add(messages[0]);
  page.add(messages[1]);
  const std::vector<DateTime> tuesday = {DateTime{2024, 3, 5, 0, 0, 0, 0}};
  // The days come back with their time set to midnight, so two messages of one day give one entry.
  // Taking them also clears the list, which the empty result further down depends on.
  EXPECT_EQ(page.take_new_days(), tuesday);
  // Makes the next message write its day line again although the day has not changed. The repeated
  // line has no anchor, and the day is not reported as new a second time.
  page.repeat_day();
  page.add(messages[2]);
  EXPECT_TRUE(page.take_new_days().empty());
  EXPECT_EQ(page.text(), day("Tuesday, 05 March 2024", "d2024-03-05") +
                             bubble("them", "a", "14:07", "", "m5") +
                             bubble("them", "b", "14:07") + day("Tuesday, 05 March 2024") +
                             bubble("them", "c", "14:07", "", "m6"));
}

// Calls kept apart from the messages have negative pks, and a pk may be any integer a store holds.
TEST(ChatPage, AnchorsAMessageByWhateverPkItHas) {
  const DateTime tue{2024, 3, 5, 14, 7, 0, 0};
  Chat chat = chat_of("Ann", ChatKind::chat, "");
  // Zero, negative values and both ends of the 64-bit range are ordinary keys, so no value can be
  // set aside to mean "no message yet".
  for (const std::int64_t pk : {std::int64_t{0}, std::int64_t{-7}, std::int64_t{99},
                                std::int64_t{1234567890123}, INT64_MIN, INT64_MAX}) {
    Message m = dated("a", tue);
    m.pk = pk;
    // A fresh page for each key, because a second message on the same page would get no day line
    // and the expected text would not fit.
    ChatPage page(chat);
    page.add(m);
    EXPECT_EQ(page.text(), day("Tuesday, 05 March 2024", "d2024-03-05") +
                               bubble("them", "a", "14:07", "", "m" + std::to_string(pk)));
  }
}

TEST(SenderColour, IsStableInRangeAndTellsMembersApart) {
  std::set<int> used;
  for (int i = 0; i < 16; ++i) {
    // The ids differ only in one or two digits before the "@", as neighbouring numbers in a group
    // might, so the colour has to spread over small differences.
    const std::string jid = "4477008" + std::to_string(i) + "@s.whatsapp.net";
    const int colour = sender_colour(jid);
    EXPECT_GE(colour, 0);
    // The value becomes the number in the class name of the sender line, so one outside this range
    // would have no colour rule to match.
    EXPECT_LT(colour, SENDER_COLOURS);
    EXPECT_EQ(sender_colour(jid), colour);
    used.insert(colour);
  }
  EXPECT_GE(used.size(), 5u);  // sixteen members of a group do not share two or three colours
}

TEST(CountText, TakesTheGrammaticalNumberAndDigitsOfEachLanguage) {
  struct Case {
    Lang lang;
    std::int64_t n;
    Noun noun;
    const char* text;
  };
  // The Arabic cases cover the number forms. One and two are words without a digit, 3 to 10 take
  // the plural, and 0 and 11 take the singular after the digits. Above a hundred the last two
  // digits decide: 103 behaves like 3 and gets the plural, while 1000 behaves like 0. Each
  // language has its own thousands separator.
  const Case cases[] = {
      {Lang::en, 0, Noun::message, "0 messages"},   {Lang::en, 1, Noun::message, "1 message"},
      {Lang::en, 2, Noun::message, "2 messages"},   {Lang::en, 1, Noun::chat, "1 chat"},
      {Lang::en, 108534, Noun::message, "108,534 messages"},
      {Lang::en, 1000000, Noun::chat, "1,000,000 chats"},
      {Lang::ar, 0, Noun::message, "٠ رسالة"},     {Lang::ar, 1, Noun::message, "رسالة واحدة"},
      {Lang::ar, 2, Noun::message, "رسالتان"},     {Lang::ar, 3, Noun::message, "٣ رسائل"},
      {Lang::ar, 10, Noun::message, "١٠ رسائل"},   {Lang::ar, 11, Noun::message, "١١ رسالة"},
      {Lang::ar, 103, Noun::message, "١٠٣ رسائل"}, {Lang::ar, 1000, Noun::message, "١٬٠٠٠ رسالة"},
      {Lang::ar, 2, Noun::chat, "محادثتان"},       {Lang::ar, 5, Noun::chat, "٥ محادثات"},
  };
  for (const Case& c : cases) EXPECT_EQ(count_text(c.lang, c.n, c.noun), c.text) << c.n;
}

TEST(PageText, WritesDaysAndTimesInTheLanguageAndHasEveryTextInBoth) {
  const DateTime tue{2024, 3, 5, 14, 7, 0, 0};
  EXPECT_EQ(day_label(Lang::en, tue), "Tuesday, 05 March 2024");
  EXPECT_EQ(day_label(Lang::ar, tue), "الثلاثاء، ٥ مارس ٢٠٢٤");
  EXPECT_EQ(clock_text(Lang::ar, tue), "١٤:٠٧");
  EXPECT_EQ(clock_text(Lang::en, tue), "14:07");
  EXPECT_EQ(page_word(Lang::ar, "group"), "مجموعة");
  // A word without a translation comes back as it was, so an unfamiliar one is still shown instead
  // of leaving a gap.
  EXPECT_EQ(page_word(Lang::ar, "odd"), "odd");
  // Relies on the Text values running from 0 without gaps and on count_ staying last. A text added
  // before count_ is then covered without touching this test.
  for (int key = 0; key < static_cast<int>(Text::count_); ++key) {
    const auto t = static_cast<Text>(key);
    EXPECT_FALSE(page_text(Lang::en, t).empty()) << key;
    EXPECT_FALSE(page_text(Lang::ar, t).empty()) << key;
    // Catches a text that was copied and never translated. It also means that a text which is
    // rightly the same in both languages cannot be added without changing this check.
    EXPECT_NE(page_text(Lang::en, t), page_text(Lang::ar, t)) << key;
  }
}

TEST(RenderChatHtml, WritesAnArabicPageRightToLeftWithNamesAndTextsIsolated) {
  Message hi = dated("hello", DateTime{2024, 3, 5, 9, 30, 0, 0}, true);
  hi.pk = 1;
  hi.status = "read";
  Chat chat = chat_of("أبناء العم", ChatKind::group, "120363000000000000@g.us");
  const std::string page = render_chat_html(chat, {hi}, "e", PageSettings{"Asia/Dubai", Lang::ar});
  // Only the parts that depend on language or direction are looked for. Names are isolated and
  // message text finds its own direction, so the English "hello" reads correctly on a
  // right-to-left page. The back arrow points right, and the printed page numbers use Arabic
  // digits.
  for (const std::string part :
       {"<html lang='ar' dir='rtl'>", "<h1><bdi>أبناء العم</bdi></h1>", "مجموعة · رسالة واحدة",
        "الثلاثاء، ٥ مارس ٢٠٢٤", "<div class=\"who vh\"><bdi>أنت</bdi></div>", "aria-label=\"قُرئت\"",
        "<div class=\"txt\" dir=\"auto\">hello</div>", "الأوقات معروضة بتوقيت <bdi>Asia/Dubai</bdi>",
        "aria-label='كل المحادثات'>&rarr;</a>",
        "counter(page, arabic-indic) \" / \" counter(pages, arabic-indic)"}) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
}

TEST(RenderBody, NotesATextOrCardThatWasCutAndOnlyThen) {
  Message text = dated("the first part", std::nullopt);
  // The note follows the text as a block of its own, so a reader can tell it from what the sender
  // wrote.
  text.text_cut = true;
  EXPECT_EQ(render_body(text), "<div class=\"txt\" dir=\"auto\">the first part</div>"
                               "<div class=\"missing\">" + std::string(page_text(Lang::en, Text::text_cut)) + "</div>");
  Message link = dated("", std::nullopt);
  link.kind = MessageKind::link;
  link.media_title = "A title";
  link.text_cut = true;  // the text is empty and not shown: nothing to say about it
  EXPECT_EQ(render_body(link), "<div class=\"txt\" dir=\"auto\">A title</div>");
  Message card;
  card.kind = MessageKind::contact;
  card.vcard_name = "Maya";
  card.export_file = "media/contact-1.vcf";
  // The card has its own flag, separate from the one for text, and its own wording. The note comes
  // after the download link, which is still offered.
  card.vcard_cut = true;
  EXPECT_EQ(render_body(card), "<div class=\"file\">👤 <a href=\"media/contact-1.vcf\" "
                               "download>Maya</a> (contact card)</div><div class=\"missing\">" +
                                   std::string(page_text(Lang::en, Text::vcard_cut)) + "</div>");
}

TEST(RenderIndexHtml, ListsChatsWithTagsCountsAndEncodedFolders) {
  Chat team = chat_of("Team <#1>", ChatKind::group, "120363000000000000@g.us");
  team.pk = 4;
  // The folder, not the name, makes the link. It is percent-encoded first and escaped afterwards,
  // so an apostrophe in a folder name cannot end the single-quoted href.
  team.folder = "Team #1";
  team.archived = true;
  team.last_date = DateTime{2024, 3, 5, 14, 7, 0, 0};
  Chat ann = chat_of("Ann's", ChatKind::chat, "15555550123@s.whatsapp.net");
  ann.pk = 7;
  ann.folder = "Ann's 100%";
  Chat list = chat_of("List", ChatKind::broadcast, "");
  list.pk = 9;
  list.folder = "List?";
  list.last_date = DateTime{2023, 12, 31, 0, 0, 0, 0};
  // The second chat has no entry and is listed with 0 messages, and having no last date it ends
  // after the separator. Key 99 belongs to no listed chat and must stay out of the total: 120 + 3
  // = 123, not 1123.
  const std::map<std::int64_t, std::int64_t> counts = {{4, 120}, {9, 3}, {99, 1000}};

  std::string expected =
      "<!doctype html><html lang='en' dir='ltr'><head><meta charset='utf-8'><meta "
      "name='viewport' content='width=device-width,initial-scale=1'><title>Talvex — Export &amp; "
      "co</title><style>" +
      std::string(CSS) +
      "</style></head><body><header><div><h1>Talvex</h1><small><bdi>iPhone &lt;backup&gt;</bdi> · 3 chats · "
      "123 "
      "messages</small></div><a class='find' href='search.html'>Search</a></header>"
      "<main class='index'><ul>"
      "<li><span><a href='chats/Team %231/index.html'><bdi>Team &lt;#1&gt;</bdi></a><span "
      "class='k'>group</span>"
      "<span class='k'>archived</span></span><span class='n'>120 messages · <bdi dir='ltr'>2024-03-05</bdi></span></li>"
      "<li><span><a href='chats/Ann&#x27;s 100%25/index.html'><bdi>Ann&#x27;s</bdi></a></span>"
      "<span class='n'>0 messages · </span></li>"
      "<li><span><a href='chats/List%3F/index.html'><bdi>List</bdi></a><span "
      "class='k'>broadcast</span></span>"
      "<span class='n'>3 messages · <bdi dir='ltr'>2023-12-31</bdi></span></li>"
      "</ul><p class='note'>Each chat folder also contains "
      "<code>messages.csv</code> "
      "and a <code>media</code> folder. <code>all_messages.csv</code> at the top level holds every "
      "chat.</p>"
      "</main></body></html>";
  EXPECT_EQ(render_index_html({team, ann, list}, counts, "Export & co", "iPhone <backup>"),
            expected);
}

// The index and search pages of thousands of chats reach their files in pieces: joined, they are
// the page's text, and no piece holds much more than PIECE_BYTES.
TEST(PageWriter, HandsOnBoundedPiecesThatJoinToTheWholePage) {
  std::vector<Chat> chats;
  std::map<std::int64_t, std::int64_t> counts;
  for (int i = 0; i < 3000; ++i) {
    Chat chat;
    chat.pk = i;
    // The Arabic part makes the names multi-byte, so byte counts and character counts differ while
    // the pieces are cut.
    chat.name = "Friend " + std::to_string(i) + " \u0645\u0631\u062d\u0628\u0627";
    chat.folder = chat.name;
    chat.last_date = DateTime::utc_from_unix(1700000000.0 + i * 86400.0);
    chats.push_back(chat);
    counts[i] = i * 3;
  }
  // Filled only after chats is complete. Growing that vector can move its elements, which would
  // leave these pointers dangling.
  std::vector<const Chat*> listed;
  for (const Chat& chat : chats) listed.push_back(&chat);
  std::vector<std::string> pieces;
  // Each piece is copied into a string at once, since a view does not own the bytes it shows and
  // the writer may reuse them.
  PageWriter out([&pieces](std::string_view piece) { pieces.emplace_back(piece); });
  write_index_html(out, listed, [](const Chat& chat) { return chat.last_date; }, counts, "big",
                   "iPhone", Lang::ar);
  // Has to come before the pieces are joined, so that the tail still held by the writer is handed
  // on as well.
  out.finish();
  std::string joined;
  for (const std::string& piece : pieces) {
    EXPECT_FALSE(piece.empty());
    // A piece may pass PIECE_BYTES by what was added last before it was handed on. The allowance
    // for that is 16 KiB, so a much longer single addition would fail here.
    EXPECT_LT(piece.size(), PageWriter::PIECE_BYTES + (std::size_t{16} << 10));
    joined += piece;
  }
  // Shows that the page really was split. One single piece would satisfy the comparison of the
  // joined text just as well.
  EXPECT_GT(pieces.size(), 3u);
  EXPECT_EQ(joined, render_index_html(chats, counts, "big", "iPhone", Lang::ar));
}

TEST(Css, CarriesTheDesignColoursAndNoMarkup) {
  // The fragments are matched exactly, spaces included, so reformatting the style sheet fails here
  // even when the colours stay the same.
  for (const char* rule :
       {"--bg:#efeae2", "--me:#d9fdd3", "--them:#ffffff", "--ink:#111b21", "--muted:#54656f",
        "--accent:#008069", "--sys:#fff5c4", ".star{color:#8a5d00}", "position:sticky"}) {
    EXPECT_NE(CSS.find(rule), std::string_view::npos) << rule;
  }
  // The style sheet is put into its style element without escaping, so a "<" in it could begin a
  // closing tag and spill the rest onto the page.
  EXPECT_EQ(CSS.find('<'), std::string_view::npos);
}

}  // namespace
}  // namespace talvex
