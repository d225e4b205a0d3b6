#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace talvex {

// Page text handed on to `out` in pieces of about PIECE_BYTES as it is added, so that a page
// that grows with the number of chats (the index, the search page) is never held whole. The
// pieces joined are exactly the text added; finish() hands on what is left. One thread.
class PageWriter {
 public:
  static constexpr std::size_t PIECE_BYTES = std::size_t{64} << 10;

  explicit PageWriter(std::function<void(std::string_view)> out) : out_(std::move(out)) {}

  PageWriter& operator+=(std::string_view text) {
    text_ += text;
    if (text_.size() >= PIECE_BYTES) finish();
    return *this;
  }
  void finish() {
    if (!text_.empty()) out_(text_);
    text_.clear();
  }

 private:
  std::function<void(std::string_view)> out_;
  std::string text_;
};

// The whole text written through a PageWriter, for the callers that need it as one string.
template <typename Write>
std::string whole_page(const Write& write) {
  std::string whole;
  PageWriter out([&whole](std::string_view piece) { whole += piece; });
  write(out);
  out.finish();
  return whole;
}

}  // namespace talvex
