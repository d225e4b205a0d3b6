#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace talvex {

// Text that a terminal shows as characters and never obeys: every control character (C0 but
// the line feed, DEL, and C1, U+0080-U+009F) and every byte that is not part of a well-formed
// UTF-8 sequence becomes U+FFFD, so that a chat name cannot set the window title, clear the
// screen or write the clipboard. Other characters, non-ASCII ones included, are kept.
std::string terminal_text(std::string_view text);

// A stream that writes terminal_text of what it is given to `target`, at once (nothing waits
// for a line end), except the start of a UTF-8 sequence whose end has not come yet. Flushing
// it flushes `target`; destroying it writes what it still holds. `target` must outlive it.
// One thread at a time.
class TerminalStream : public std::ostream {
 public:
  explicit TerminalStream(std::ostream& target);
  ~TerminalStream() override;
  TerminalStream(const TerminalStream&) = delete;
  TerminalStream& operator=(const TerminalStream&) = delete;

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(std::streambuf* target) : target_(target) {}
    // Writes everything held, an unfinished sequence as U+FFFD.
    void finish();

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize size) override;
    int sync() override;

   private:
    void pass_on(bool everything);

    std::streambuf* target_;
    std::string pending_;
  };

  Buffer buffer_;
};

}  // namespace talvex
