#include "main/terminal_text.h"

#include "reading/naming.h"

namespace talvex {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

bool is_control(char32_t c) { return (c < 0x20 && c != U'\n') || (c >= 0x7F && c <= 0x9F); }

// How many bytes at the end of `text` begin a UTF-8 sequence that is not complete yet: the
// lead byte asks for more bytes than follow it, and all that follow are continuation bytes.
std::size_t unfinished_tail(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto b = static_cast<unsigned char>(text[text.size() - back]);
    if ((b & 0xC0) == 0x80) continue;
    const std::size_t wanted = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return b >= 0xC2 && b <= 0xF4 && wanted > back ? back : 0;
  }
  return 0;
}

}  // namespace

std::string terminal_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint c = code_point_at(text, at);
    // A lone byte at or above 0x80 is not UTF-8: code_point_at gives it as U+FFFD of size 1.
    const bool bad = is_control(c.cp) || (c.size == 1 && static_cast<unsigned char>(text[at]) >= 0x80);
    if (bad) {
      out += REPLACEMENT;
    } else {
      out.append(text, at, c.size);
    }
    at += c.size;
  }
  return out;
}

TerminalStream::TerminalStream(std::ostream& target)
    : std::ostream(nullptr), buffer_(target.rdbuf()) {
  rdbuf(&buffer_);
}

TerminalStream::~TerminalStream() { buffer_.finish(); }

void TerminalStream::Buffer::finish() {
  pass_on(true);
  target_->pubsync();
}

TerminalStream::Buffer::int_type TerminalStream::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_ += traits_type::to_char_type(c);
  pass_on(false);
  return c;
}

std::streamsize TerminalStream::Buffer::xsputn(const char* text, std::streamsize size) {
  pending_.append(text, static_cast<std::size_t>(size));
  pass_on(false);
  return size;
}

int TerminalStream::Buffer::sync() {
  pass_on(false);
  return target_->pubsync();
}

void TerminalStream::Buffer::pass_on(bool everything) {
  const std::size_t kept = everything ? 0 : unfinished_tail(pending_);
  const std::string shown = terminal_text(std::string_view(pending_).substr(0, pending_.size() - kept));
  target_->sputn(shown.data(), static_cast<std::streamsize>(shown.size()));
  pending_.erase(0, pending_.size() - kept);
}

}  // namespace talvex
