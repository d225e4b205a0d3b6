// The escaping and markup of chat pages on arbitrary text, valid UTF-8 or not: what esc gives
// holds no markup character, what linkify and render_body give holds only the elements and
// attributes we write, every attribute value is escaped, every link and file address is one we
// chose (web, map or the chat's media folder), a media link names exactly its file, and the
// visible text is the input unchanged.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "export/html.h"
#include "fuzz_support.h"

namespace talvex::fuzz {
namespace {

constexpr std::array<std::string_view, 6> ELEMENTS = {"div", "a", "span", "img", "video", "audio"};
constexpr std::array<std::string_view, 12> ATTRIBUTES = {
    "class",   "dir", "href",     "target",  "rel",      "src",
    "loading", "alt", "controls", "preload", "download", "title"};
constexpr std::array<std::pair<std::string_view, char>, 5> ENTITIES = {
    {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#x27;", '\''}}};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view word) {
  for (std::string_view s : set)
    if (s == word) return true;
  return false;
}

// Reads one markup text as we write it and breaks off at anything else.
class MarkupReader {
 public:
  MarkupReader(std::string_view html, std::string_view input) : html_(html), input_(input) {}

  // The visible text with entities decoded; `links` collects href and src values.
  std::string read(std::vector<std::string>& links) {
    std::string text;
    std::vector<std::string_view> open;
    while (at_ < html_.size()) {
      const char c = html_[at_];
      if (c == '<') {
        tag(open, links);
      } else if (c == '&') {
        text += entity();
      } else {
        check(c != '>' && c != '"' && c != '\'', "a raw markup character in text", input_);
        text += c;
        ++at_;
      }
    }
    check(open.empty(), "an element left open", input_);
    return text;
  }

 private:
  std::string_view word() {
    std::size_t start = at_;
    while (at_ < html_.size() && html_[at_] >= 'a' && html_[at_] <= 'z') ++at_;
    return html_.substr(start, at_ - start);
  }

  char entity() {
    for (const auto& [name, decoded] : ENTITIES) {
      if (html_.substr(at_, name.size()) == name) {
        at_ += name.size();
        return decoded;
      }
    }
    invariant_broken("a raw ampersand", input_);
  }

  void tag(std::vector<std::string_view>& open, std::vector<std::string>& links) {
    ++at_;
    const bool closing = at_ < html_.size() && html_[at_] == '/';
    if (closing) ++at_;
    const std::string_view name = word();
    check(one_of(ELEMENTS, name), "an element we never write", input_);
    if (closing) {
      check(!open.empty() && open.back() == name, "a closing tag that closes nothing", input_);
      open.pop_back();
      expect('>');
      return;
    }
    while (at_ < html_.size() && html_[at_] == ' ') {
      ++at_;
      const std::string_view attribute = word();
      check(one_of(ATTRIBUTES, attribute), "an attribute we never write", input_);
      if (at_ < html_.size() && html_[at_] == '=') {
        ++at_;
        std::string value = quoted_value();
        if (attribute == "href" || attribute == "src") links.push_back(std::move(value));
      }
    }
    expect('>');
    if (name != "img") open.push_back(name);
  }

  std::string quoted_value() {
    expect('"');
    std::string value;
    while (at_ < html_.size() && html_[at_] != '"') {
      const char c = html_[at_];
      check(c != '<' && c != '>' && c != '\'', "a raw markup character in an attribute", input_);
      if (c == '&') {
        value += entity();
      } else {
        value += c;
        ++at_;
      }
    }
    expect('"');
    return value;
  }

  void expect(char c) {
    check(at_ < html_.size() && html_[at_] == c, "malformed markup", input_);
    ++at_;
  }

  std::string_view html_;
  std::string_view input_;
  std::size_t at_ = 0;
};

bool starts(std::string_view text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// Link previews keep the scheme's letter case as stored ("HTTPS://"), which browsers accept.
void check_link(std::string_view link) {
  std::string head(link.substr(0, 8));
  for (char& c : head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const bool ours = starts(head, "http://") || starts(head, "https://") || starts(link, "media/");
  check(ours, "a link to an address we did not choose", link);
}

void check_esc_and_linkify(std::string_view text) {
  std::vector<std::string> links;
  const std::string escaped = esc(text);
  check(MarkupReader(escaped, text).read(links) == text, "esc lost or changed text", text);
  check(escaped.find('<') == std::string::npos, "esc left a tag", text);

  const std::string linked = linkify(text);
  check(MarkupReader(linked, text).read(links) == text, "linkify lost or changed text", text);
  for (const std::string& link : links) {
    check(starts(link, "http://") || starts(link, "https://"), "linkify made a non-web link", text);
    check(text.find(link) != std::string_view::npos, "linkify linked what the text lacks", text);
  }
}

constexpr int KIND_COUNT = static_cast<int>(MessageKind::other) + 1;
constexpr std::array<const char*, 10> FILES = {
    "IMG_1.jpg", "clip.mp4", "note.opus", "doc.pdf", "a#b?c%\\d .png",
    "x.HEIC",    "",         ".jpg",      "noext",   "contact-12.vcf"};

Message fuzzed_message(FuzzedDataProvider& in) {
  Message m;
  m.kind = static_cast<MessageKind>(in.ConsumeIntegralInRange<int>(0, KIND_COUNT - 1));
  m.from_me = in.ConsumeBool();
  m.starred = in.ConsumeBool();
  m.mtype = in.ConsumeIntegral<std::int64_t>();
  m.text = in.ConsumeRandomLengthString(200);
  m.media_title = in.ConsumeRandomLengthString(60);
  m.vcard_name = in.ConsumeRandomLengthString(40);
  m.url = in.ConsumeRandomLengthString(80);
  m.status = in.ConsumeRandomLengthString(10);
  if (in.ConsumeBool()) m.lat = in.ConsumeFloatingPoint<double>();
  if (in.ConsumeBool()) m.lon = in.ConsumeFloatingPoint<double>();
  if (in.ConsumeBool()) {
    // The export names copied files after the database's own file names, which may hold
    // anything but a "/".
    std::string name = in.ConsumeBool()
                           ? FILES[in.ConsumeIntegralInRange<std::size_t>(0, FILES.size() - 1)]
                           : in.ConsumeRandomLengthString(40);
    std::erase(name, '/');
    if (!name.empty()) m.export_file = "media/" + name;
  }
  return m;
}

std::string percent_decoded(std::string_view link) {
  std::string out;
  for (std::size_t i = 0; i < link.size(); ++i) {
    auto hex_at = [&](std::size_t k) {
      return k < link.size() && std::isxdigit(static_cast<unsigned char>(link[k]));
    };
    if (link[i] == '%' && hex_at(i + 1) && hex_at(i + 2)) {
      out += static_cast<char>(std::stoi(std::string(link.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += link[i];
    }
  }
  return out;
}

// A browser reads a media link as the one file it names: no character that it would drop or
// take for a separator, a query or a fragment, and the file's own bytes once decoded.
void check_media_link(std::string_view link, const Message& m) {
  if (!starts(link, "media/")) return;
  const std::string_view name = link.substr(6);
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    check(b >= 0x20 && b != 0x7F && c != '\\' && c != '/' && c != '#' && c != '?',
          "a media link with a character a browser reads otherwise", link);
  }
  check(name.empty() || name.back() != ' ', "a media link ending in a space", link);
  check(is_valid_utf8(link), "a media link that is not UTF-8", link);
  check(percent_decoded(link) == m.export_file, "a media link that names another file", link);
}

void check_body(FuzzedDataProvider& in) {
  const Message m = fuzzed_message(in);
  const std::string body = render_body(m);
  std::vector<std::string> links;
  const std::string shown = MarkupReader(body, m.text).read(links);
  for (const std::string& link : links) {
    check_link(link);
    check_media_link(link, m);
  }
  // The text of an ordinary message is shown whole.
  if (m.kind == MessageKind::text && !m.text.empty())
    check(shown.find(m.text) != std::string::npos, "a text message's text is not shown", m.text);
}

}  // namespace
}  // namespace talvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvex;
  fuzz::check_esc_and_linkify(fuzz::as_text(data, size));
  FuzzedDataProvider in(data, size);
  while (in.remaining_bytes() > 0) fuzz::check_body(in);
  (void)file_extension(fuzz::as_text(data, size));
  return 0;
}
