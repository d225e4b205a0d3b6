/*
 * Filters text for a terminal, whole strings through terminal_text and streamed output through
 * TerminalStream. Each write gathers in pending_, and pass_on filters it and hands it to the
 * target's buffer, holding back only an unfinished UTF-8 sequence.
 */
#include "main/terminal_text.h"

#include "platform/text.h"

namespace talvex {
namespace {

bool is_control(char32_t c) { return (c < 0x20 && c != U'\n') || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string terminal_text(std::string_view text) { return replace_invalid_utf8(text, is_control); }

TerminalStream::TerminalStream(std::ostream& target)
    : std::ostream(nullptr), buffer_(target.rdbuf()) {
  // The base starts with no buffer because buffer_ is built after it; setting one here also clears
  // the bad state that a null buffer leaves.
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
  // With "é" split over two writes, 0xC3 waits here until 0xA9 comes; filtered alone, each byte
  // would become U+FFFD.
  const std::size_t kept = everything ? 0 : unfinished_sequence_size(pending_);
  const std::string shown = terminal_text(std::string_view(pending_).substr(0, pending_.size() - kept));
  target_->sputn(shown.data(), static_cast<std::streamsize>(shown.size()));
  pending_.erase(0, pending_.size() - kept);
}

}  // namespace talvex
