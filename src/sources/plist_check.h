#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// A look at a property list's bytes before libplist is given them. libplist recurses once per
// level of nesting, both when it parses and when it frees a tree, so a list nested deeply
// enough overflows the stack; and it copies an object of a binary list once for every
// reference to it, so a few hundred bytes that refer to the same arrays over and over expand to
// more values than memory holds. Both are refused here, from the bytes alone.

namespace talvex {

// The limits of what may reach libplist. Real lists stay far below them (a backup's
// Info.plist, the largest one read, holds some thousands of values in a few megabytes).
//
// Nesting: values on the longest path from the root to a leaf, the root and the leaf counted
// (an empty array at the top is 1, a string inside it 2). In XML the element around the root,
// <plist>, is not counted.
inline constexpr std::size_t PLIST_MAX_DEPTH = 512;
// The list's size in bytes.
inline constexpr std::size_t PLIST_MAX_BYTES = std::size_t{256} << 20;
// Values of the tree libplist would build, dictionary keys included and a binary list's shared
// objects counted at every reference.
inline constexpr std::uint64_t PLIST_MAX_VALUES = std::uint64_t{1} << 20;
// Bytes of the strings and data blobs of that tree, shared objects counted at every reference.
inline constexpr std::uint64_t PLIST_MAX_CONTENT = PLIST_MAX_BYTES;

enum class PlistCheck {
  binary,      // a "bplist00" list within the limits: parse it as binary
  xml,         // an XML list within the limits: parse it as XML
  unreadable,  // surely no readable list, or one libplist mishandles (see check_plist)
  too_deep,    // nested more than PLIST_MAX_DEPTH
  too_large,   // over PLIST_MAX_BYTES, PLIST_MAX_VALUES or PLIST_MAX_CONTENT
};

// What the bytes are. Takes time and memory in proportion to the bytes (the walk keeps at most
// PLIST_MAX_VALUES objects and PLIST_MAX_DEPTH levels), never recurses, never throws but
// std::bad_alloc, and may be called from any thread.
//
// Binary: the walk follows every reference that a reader could, from the trailer's top object
// (references past the end of the data are passed over, counts larger than the data are cut to
// it). Unreadable: a damaged trailer, a top object that does not exist, an object that holds
// itself (directly or deeper down), a dictionary key holding a NUL character (libplist aborts
// the process when it hands one out), and objects that overlap so that they claim more
// references or characters than the data has bytes, which no writer makes.
//
// XML: only a plain subset is accepted, one that every reader splits into the same elements:
// after optional white space the text starts with "<"; comments, CDATA sections, processing
// instructions and the DOCTYPE hold no "<" or ">" (and the DOCTYPE no internal subset); tags
// have balanced quotes and no "<"; every end tag closes the element open last; nothing is left
// open at the end. Anything else is unreadable, so that no reading of it can nest deeper than
// the one counted here.
//
// Anything that starts with neither "bplist00" nor white space and "<" is unreadable: newer
// libplist releases would take it as JSON or OpenStep text, which are not checked.
PlistCheck check_plist(std::string_view bytes);

}  // namespace talvex
