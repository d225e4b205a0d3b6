#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"
#include "platform/errors.h"
#include "sources/plist_check.h"

namespace talvex {

// A property list refused before parsing because it passes one of the limits of
// sources/plist_check.h. Its message is a finished sentence naming the list, as in
// "/x/Info.plist is nested more than 512 levels deep."; reason() is the part after the name.
// Its phrase has the key "plist_too_deep" (values "file", "depth") or "plist_too_large"
// ("file", "mib", "values").
class PlistRefused : public UserError {
 public:
  // `why` is too_deep or too_large.
  PlistRefused(const std::string& subject, PlistCheck why);
  const std::string& reason() const { return reason_; }
  // The refusal of the backup `folder` for its list `file` ("Info.plist"): "The backup
  // <folder> cannot be read: its <file> <reason>.", keyed "backup_too_deep" or
  // "backup_too_large" with the values "folder" and "file" and the limit's.
  Phrase refusal_of(const std::string& folder, const std::string& file) const;

 private:
  std::string reason_;
  PlistCheck check_;
};

// Checks the bytes of a list before libplist may see them (check_plist): gives binary or xml,
// the form to parse them as, or unreadable. Throws PlistRefused naming `subject` when they
// pass a limit. Callable from any thread.
PlistCheck vet_plist(std::string_view bytes, const std::string& subject);

// A read-only view of one node of a parsed property list. It does not own the node: it is valid
// only while the Plist it came from is alive. A view may be empty (no node), as it is after a
// lookup that found nothing; every getter of an empty view gives absent, so lookups chain
// without checks: `doc.root()["Lockdown"]["DeviceName"].as_string()`.
//
// Every getter is strict about the node's kind: a value of another kind gives absent, never a
// conversion. Views are cheap to copy. Reading one tree from several threads at once is safe;
// nothing here modifies it.
class PlistNode {
 public:
  enum class Kind { none, boolean, integer, real, string, array, dict, date, data, uid, other };

  PlistNode() = default;
  explicit PlistNode(void* node) : node_(node) {}

  bool empty() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }
  // `none` for an empty view.
  Kind kind() const;

  // The value stored under `key` when this is a dictionary that has it, else an empty view.
  PlistNode operator[](std::string_view key) const;
  // The item at `index` when this is an array that long, else an empty view.
  PlistNode at(std::size_t index) const;
  // Number of items of an array or entries of a dictionary; 0 for anything else.
  std::size_t size() const;
  // A dictionary's keys in the order the tree holds them; empty for anything else. A damaged
  // key that holds a NUL character (which libplist cannot hand out) is left out.
  std::vector<std::string> keys() const;

  std::optional<bool> as_bool() const;
  // Integers as stored. The library keeps 64 bits without a sign, so a negative integer comes
  // back from as_uint as its two's-complement bit pattern; as_int reads the same bits signed.
  std::optional<std::int64_t> as_int() const;
  std::optional<std::uint64_t> as_uint() const;
  std::optional<double> as_real() const;
  // Text exactly as stored (UTF-8), which may contain NUL characters.
  std::optional<std::string> as_string() const;
  // A data blob's bytes.
  std::optional<std::string> as_data() const;
  // A keyed archive's object reference: a UID node, or the one-entry dictionary
  // {"CF$UID": <integer>} that stands for one in XML.
  std::optional<std::uint64_t> as_uid() const;
  // A date as the UTC wall-clock reading it stores (property lists count seconds from
  // 2001-01-01 00:00 UTC). Never converted to local time.
  std::optional<DateTime> as_date() const;
  // The same instant as seconds since 1970-01-01 UTC, fractions included.
  std::optional<double> as_unix_time() const;

 private:
  void* node_ = nullptr;
};

// Owns the tree of one parsed property list and frees it when it ends. Movable, not copyable.
class Plist {
 public:
  Plist() = default;
  ~Plist();
  Plist(Plist&& other) noexcept : root_(other.root_) { other.root_ = nullptr; }
  Plist& operator=(Plist&& other) noexcept;
  Plist(const Plist&) = delete;
  Plist& operator=(const Plist&) = delete;

  // Parses a binary ("bplist00") or XML property list held in memory, once vet_plist has let
  // it through. Gives absent for anything that does not parse, including empty and truncated
  // input, a damaged binary list with a dictionary key that holds a NUL character and every
  // list that vet_plist calls unreadable. Throws PlistRefused naming `subject` for a list past
  // the limits, and nothing else on bad input; callable from any thread.
  static std::optional<Plist> parse(std::string_view bytes,
                                    const std::string& subject = "The property list");
  // Reads the file and parses it; absent when the file cannot be read or does not parse.
  // Throws PlistRefused naming the file for a list past the limits, a file larger than
  // PLIST_MAX_BYTES without reading it.
  static std::optional<Plist> read(const std::filesystem::path& path);

  // The top-level node (an empty view for a default-constructed Plist).
  PlistNode root() const { return PlistNode(root_); }

 private:
  explicit Plist(void* root) : root_(root) {}
  void* root_ = nullptr;
};

}  // namespace talvex
