#include "sources/plist_check.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace talvex {
namespace {

using Verdict = std::optional<PlistCheck>;  // a verdict ends the walk; none goes on

// ---- Binary lists ----

// Walks the object graph of a "bplist00" list from its top object, depth first with a stack of
// its own, and sums up the tree that libplist would build of it. Each object is walked once:
// an object met again adds the totals remembered from the first time, which is what makes a
// list that shares its objects cheap to check however large its tree is. Where the bytes are
// odd in a way a reader could take differently, the list is unreadable: refusing is always
// safe, accepting a list that is deeper than counted is not.
class BinaryWalk {
 public:
  explicit BinaryWalk(std::string_view bytes) : b_(bytes) {
    constexpr std::size_t TRAILER = 32;
    if (b_.size() < 8 + TRAILER) return;
    const std::size_t trailer = b_.size() - TRAILER;
    offset_size_ = byte(trailer + 6);
    ref_size_ = byte(trailer + 7);
    objects_ = number(trailer + 8, 8);
    top_ = number(trailer + 16, 8);
    table_ = number(trailer + 24, 8);
    readable_ = offset_size_ >= 1 && offset_size_ <= 8 && ref_size_ >= 1 && ref_size_ <= 8 &&
                table_ >= 8 && table_ <= trailer && objects_ <= (trailer - table_) / offset_size_ &&
                top_ < objects_;
    refs_left_ = chars_left_ = b_.size();
  }

  PlistCheck run() {
    if (!readable_) return PlistCheck::unreadable;
    if (Verdict v = visit(top_, false)) return *v;
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      Verdict v;
      if (frame.next == frame.refs) {
        v = finish();
      } else {
        const std::uint64_t k = frame.next++;
        // `frame` is not used past this point: visiting may open a frame and move the stack.
        v = visit(number(frame.first + k * ref_size_, ref_size_), k < frame.keys);
      }
      if (v) return *v;
    }
    return PlistCheck::binary;
  }

 private:
  struct Totals {
    std::uint64_t depth = 0, values = 0, content = 0;
  };
  struct Memo {
    Totals totals;
    bool finished = false;  // false while the object is open on the stack
    bool nul = false;       // a string holding a NUL character
  };
  // A container being walked: its references start at `first`; the first `keys` are a
  // dictionary's keys.
  struct Frame {
    std::uint64_t object, first, refs, keys, next;
    Totals sum;
  };

  std::uint64_t byte(std::uint64_t at) const {
    return at < b_.size() ? static_cast<unsigned char>(b_[at]) : 0;
  }
  // A big-endian number of `size` bytes; 0 past the end.
  std::uint64_t number(std::uint64_t at, std::uint64_t size) const {
    std::uint64_t value = 0;
    for (std::uint64_t k = 0; k < size; ++k) value = value << 8 | byte(at + k);
    return value;
  }

  // The item count of the object at `at` and where its contents begin; absent when the count
  // is written in a way no writer uses.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> count_at(std::uint64_t at) const {
    const std::uint64_t count = byte(at) & 0x0F;
    if (count != 0x0F) return std::pair{count, at + 1};
    const std::uint64_t marker = byte(at + 1);
    if ((marker >> 4) != 0x1 || (marker & 0x0F) > 3) return std::nullopt;
    const std::uint64_t size = std::uint64_t{1} << (marker & 0x0F);
    return std::pair{number(at + 2, size), at + 2 + size};
  }
  // Do `count` items of `width` bytes from `at` end before the offset table?
  bool fits(std::uint64_t at, std::uint64_t count, std::uint64_t width) const {
    return at <= table_ && count <= (table_ - at) / width;
  }

  Totals& parent_sum() { return frames_.empty() ? root_ : frames_.back().sum; }

  // Adds a finished child's totals to its parent, refusing as soon as a limit is passed.
  Verdict add(const Totals& child) {
    if (frames_.size() + child.depth > PLIST_MAX_DEPTH) return PlistCheck::too_deep;
    Totals& sum = parent_sum();
    sum.depth = std::max(sum.depth, child.depth);
    sum.values += child.values;
    sum.content += child.content;
    if (sum.values > PLIST_MAX_VALUES || sum.content > PLIST_MAX_CONTENT)
      return PlistCheck::too_large;
    return std::nullopt;
  }

  // Visits object `index` as the next child of the open container (or as the root): adds its
  // totals at once when it is a leaf or was met before, else opens a frame for it.
  Verdict visit(std::uint64_t index, bool as_key) {
    if (index >= objects_) return PlistCheck::unreadable;
    if (auto it = memo_.find(index); it != memo_.end()) {
      if (!it->second.finished || (as_key && it->second.nul)) return PlistCheck::unreadable;
      return add(it->second.totals);
    }
    if (memo_.size() >= PLIST_MAX_VALUES) return PlistCheck::too_large;
    const std::uint64_t at = number(table_ + index * offset_size_, offset_size_);
    if (at < 8 || at >= table_) return PlistCheck::unreadable;
    switch (byte(at) >> 4) {
      case 0xA:  // array
      case 0xC:  // set, read as an array
      case 0xD:  // dictionary: the keys' references, then the values'
        return open(index, at);
      case 0x4:  // data
      case 0x5:  // ASCII string
      case 0x6:  // UTF-16 string
        return text(index, at, as_key);
      case 0x7:
      case 0x9:
      case 0xB:
      case 0xE:
      case 0xF:
        return PlistCheck::unreadable;  // no such object in a "bplist00" list
      default:
        return add(Totals{1, 1, 0});
    }
  }

  Verdict open(std::uint64_t index, std::uint64_t at) {
    const auto counted = count_at(at);
    if (!counted) return PlistCheck::unreadable;
    const auto [count, first] = *counted;
    const bool dict = (byte(at) >> 4) == 0xD;
    if (!fits(first, count, dict ? 2 * ref_size_ : ref_size_)) return PlistCheck::unreadable;
    const std::uint64_t refs = dict ? 2 * count : count;
    if (refs > refs_left_) return PlistCheck::unreadable;
    refs_left_ -= refs;
    if (frames_.size() >= PLIST_MAX_DEPTH) return PlistCheck::too_deep;
    memo_.emplace(index, Memo{});
    frames_.push_back(Frame{index, first, refs, dict ? count : 0, 0, Totals{}});
    return std::nullopt;
  }

  Verdict finish() {
    const Frame frame = frames_.back();
    frames_.pop_back();
    const Totals totals{frame.sum.depth + 1, frame.sum.values + 1, frame.sum.content};
    Memo& memo = memo_[frame.object];
    memo.totals = totals;
    memo.finished = true;
    return add(totals);
  }

  Verdict text(std::uint64_t index, std::uint64_t at, bool as_key) {
    const auto counted = count_at(at);
    if (!counted) return PlistCheck::unreadable;
    const auto [count, first] = *counted;
    const std::uint64_t kind = byte(at) >> 4, width = kind == 0x6 ? 2 : 1;
    if (!fits(first, count, width)) return PlistCheck::unreadable;
    Memo memo{Totals{1, 1, count * width}, true, false};
    if (kind != 0x4) {
      if (count > chars_left_) return PlistCheck::unreadable;
      chars_left_ -= count;
      for (std::uint64_t k = 0; k < count && !memo.nul; ++k)
        memo.nul = number(first + width * k, width) == 0;
    }
    memo_.emplace(index, memo);
    if (as_key && memo.nul) return PlistCheck::unreadable;
    return add(memo.totals);
  }

  std::string_view b_;
  bool readable_ = false;
  std::uint64_t offset_size_ = 0, ref_size_ = 0, objects_ = 0, top_ = 0, table_ = 0;
  // What overlapping objects may still claim before the walk gives up on them.
  std::uint64_t refs_left_ = 0, chars_left_ = 0;
  std::unordered_map<std::uint64_t, Memo> memo_;
  std::vector<Frame> frames_;
  Totals root_;
};

// ---- XML lists ----

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Splits the text into its markup and counts the nesting of elements, refusing everything
// outside the plain subset that check_plist describes.
class XmlWalk {
 public:
  explicit XmlWalk(std::string_view bytes) : b_(bytes) {}

  PlistCheck run() {
    while (i_ < b_.size() && is_space(b_[i_])) ++i_;
    if (i_ == b_.size() || b_[i_] != '<') return PlistCheck::unreadable;
    // Readers disagree on where text with a NUL character in it ends.
    if (b_.find('\0') != std::string_view::npos) return PlistCheck::unreadable;
    for (i_ = b_.find('<', i_); i_ != std::string_view::npos; i_ = b_.find('<', i_)) {
      if (Verdict v = markup()) return *v;
    }
    if (!open_.empty() || elements_ == 0) return PlistCheck::unreadable;
    return PlistCheck::xml;
  }

 private:
  Verdict markup() {
    const std::string_view rest = b_.substr(i_);
    if (rest.starts_with("<!--")) return skip(4, "-->", "<>");
    if (rest.starts_with("<![CDATA[")) return skip(9, "]]>", "<>");
    if (rest.starts_with("<!DOCTYPE")) return skip(9, ">", "<[");
    if (rest.starts_with("<?")) return skip(2, "?>", "<>");
    if (rest.starts_with("</")) return end_tag();
    return start_tag();
  }

  // Passes over a construct that opens with `open_length` characters and ends with `end`. With
  // none of `forbidden` inside, its end is its first ">", wherever a reader looks for it.
  Verdict skip(std::size_t open_length, std::string_view end, std::string_view forbidden) {
    const std::size_t from = i_ + open_length, at = b_.find(end, from);
    if (at == std::string_view::npos) return PlistCheck::unreadable;
    if (b_.substr(from, at - from).find_first_of(forbidden) != std::string_view::npos)
      return PlistCheck::unreadable;
    i_ = at + end.size();
    return std::nullopt;
  }

  std::string_view name_at(std::size_t at) const {
    if (at >= b_.size() || !is_name_start(b_[at])) return {};
    std::size_t end = at;
    while (end < b_.size() && is_name_char(b_[end])) ++end;
    return b_.substr(at, end - at);
  }

  Verdict start_tag() {
    const std::string_view name = name_at(i_ + 1);
    if (name.empty()) return PlistCheck::unreadable;
    const std::size_t body = i_ + 1 + name.size(), close = b_.find('>', body);
    if (close == std::string_view::npos) return PlistCheck::unreadable;
    const std::string_view inside = b_.substr(body, close - body);
    if (!inside.empty() && !is_space(inside.front()) && inside.front() != '/')
      return PlistCheck::unreadable;
    if (!plain_attributes(inside)) return PlistCheck::unreadable;
    // The <plist> element around the root is one more than the list's own levels and values.
    if (open_.size() > PLIST_MAX_DEPTH) return PlistCheck::too_deep;
    if (++elements_ > PLIST_MAX_VALUES + 1) return PlistCheck::too_large;
    if (inside.empty() || inside.back() != '/') open_.push_back(name);
    i_ = close + 1;
    return std::nullopt;
  }

  // No "<" and every quote closed, so the tag ends at its first ">" for every reader.
  static bool plain_attributes(std::string_view inside) {
    char quote = 0;
    for (char c : inside) {
      if (c == '<') return false;
      if (quote == 0 && (c == '"' || c == '\'')) {
        quote = c;
      } else if (c == quote) {
        quote = 0;
      }
    }
    return quote == 0;
  }

  Verdict end_tag() {
    const std::string_view name = name_at(i_ + 2);
    std::size_t at = i_ + 2 + name.size();
    while (at < b_.size() && is_space(b_[at])) ++at;
    if (name.empty() || at == b_.size() || b_[at] != '>') return PlistCheck::unreadable;
    if (open_.empty() || open_.back() != name) return PlistCheck::unreadable;
    open_.pop_back();
    i_ = at + 1;
    return std::nullopt;
  }

  std::string_view b_;
  std::size_t i_ = 0;
  std::vector<std::string_view> open_;  // the names of the elements open, outermost first
  std::uint64_t elements_ = 0;
};

}  // namespace

PlistCheck check_plist(std::string_view bytes) {
  if (bytes.size() > PLIST_MAX_BYTES) return PlistCheck::too_large;
  if (bytes.starts_with("bplist00")) return BinaryWalk(bytes).run();
  return XmlWalk(bytes).run();
}

}  // namespace talvex
