// The naming rules on arbitrary text, valid UTF-8 or not: a folder name is never empty, never
// over 60 characters, never so long that its suffix would take it past 255 bytes, valid UTF-8
// without a forbidden character, and no two chats' folders are equal regardless of case; a
// display name is never empty and prefers the address book.

#include <fuzzer/FuzzedDataProvider.h>

#include <set>

#include "fuzz_support.h"
#include "reading/naming.h"

namespace talvex::fuzz {
namespace {

// Steps by the size each decoded code point reports, so the result is in characters and not bytes:
// "é" stored as C3 A9 counts once. The loop needs each size to be at least 1, or it would not end.
std::size_t count_chars(std::string_view text) {
  std::size_t chars = 0;
  for (std::size_t at = 0; at < text.size(); ++chars) at += code_point_at(text, at).size;
  return chars;
}

// What every folder name must be, whatever chat name it came from.
void check_folder_name(std::string_view folder, std::string_view from) {
  check(!folder.empty(), "an empty folder name", from);
  check(is_valid_utf8(folder), "a folder name that is not UTF-8", from);
  // Holds whether the code point before was whitespace, so "a b" passes and a name with two spaces
  // in a row fails at the second.
  bool after_space = false;
  for (std::size_t at = 0; at < folder.size();) {
    const CodePoint c = code_point_at(folder, at);
    check(c.cp >= 0x20, "a control character in a folder name", from);
    // The range test must come first: the cast to char keeps just the low byte, so U+013A would
    // turn into 0x3A, a colon, and be reported as forbidden.
    check(c.cp >= 0x80 || std::string_view("\\/:*?\"<>|").find(static_cast<char>(c.cp)) ==
                              std::string_view::npos,
          "a forbidden character in a folder name", from);
    const bool space = is_unicode_space(c.cp);
    check(!space || c.cp == U' ', "whitespace other than a space in a folder name", from);
    check(!(space && after_space), "a run of spaces in a folder name", from);
    after_space = space;
    at += c.size;
  }
  check(folder.back() != ' ' && folder.back() != '.', "a folder name ending in a space or dot",
        from);
}

// Two limits counted differently: characters against the given limit, bytes against what the
// suffix leaves free. At a limit of 80, a name of four-byte emoji could take 320 bytes, so the
// character count alone would not prove that the name fits.
void check_safe_name(const std::string& name, std::size_t limit) {
  const std::string folder = safe_name(name, limit);
  check_folder_name(folder, name);
  check(count_chars(folder) <= limit, "a folder name longer than its limit", name);
  check(folder.size() <= NAME_MAX_BYTES - FOLDER_SUFFIX_BYTES,
        "a folder name that leaves no room for its suffix", name);
}

void check_display_name(FuzzedDataProvider& in) {
  const std::string jid = in.ConsumeRandomLengthString(64);
  std::vector<std::optional<std::string>> candidates;
  for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
    if (in.ConsumeBool())
      candidates.emplace_back(in.ConsumeRandomLengthString(32));
    else
      candidates.emplace_back();
  }
  // Both maps are keyed by the JID under test, so lookups can hit, and a value may be the empty
  // string: an entry that exists but offers no name.
  NameMap contacts, pushnames;
  if (in.ConsumeBool()) contacts[jid] = in.ConsumeRandomLengthString(32);
  if (in.ConsumeBool()) pushnames[jid] = in.ConsumeRandomLengthString(32);
  const std::string name = display_name(jid, candidates, contacts, pushnames);
  check(!name.empty(), "an empty display name", jid);
  if (!jid.empty() && contacts.count(jid) && !contacts[jid].empty())
    check(name == contacts[jid], "the address book's name was not preferred", jid);
  // Stops at the first candidate that looks like a name, even when a contact's name outranks it
  // and nothing is compared.
  for (const auto& candidate : candidates) {
    if (looks_like_name(candidate)) {
      if (!contacts.count(jid) || contacts[jid].empty() || jid.empty())
        check(name == trim_space(*candidate), "the first usable candidate was not taken", jid);
      break;
    }
  }
  (void)jid_phone(jid);
  (void)unicode_lower(jid);
}

void check_folders(FuzzedDataProvider& in) {
  std::vector<Chat> chats;
  std::set<std::int64_t> keys;
  while (in.remaining_bytes() > 0 && chats.size() < 24) {
    Chat chat;
    chat.pk = in.ConsumeIntegral<std::int64_t>();
    // A repeated key drops the chat, but its bytes are already consumed, so the loop still moves
    // towards its end.
    if (!keys.insert(chat.pk).second) continue;  // keys are unique within one source
    chat.name = in.ConsumeRandomLengthString(80);
    chats.push_back(std::move(chat));
  }
  assign_folders(chats);
  std::set<std::string> taken;
  for (const Chat& chat : chats) {
    check_folder_name(chat.folder, chat.name);
    check(chat.folder.size() <= NAME_MAX_BYTES, "a folder name over the file systems' limit",
          chat.folder);
    // With chats "Mom" and "mom", the second cannot keep its plain name, as both are equal in
    // lower case; its folder must then start with "mom (".
    const std::string plain = safe_name(chat.name);
    check(chat.folder == plain || chat.folder.rfind(plain + " (", 0) == 0,
          "a folder that is not the chat's safe name or a suffixed one", chat.name);
    check(taken.insert(unicode_lower(chat.folder)).second, "two folders equal regardless of case",
          chat.folder);
  }
  // The first chat has no earlier folder to collide with, so it must get its safe name without a
  // suffix.
  if (!chats.empty())
    check(chats.front().folder == safe_name(chats.front().name), "the first chat lost its name");
}

}  // namespace
}  // namespace talvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvex;
  const std::string whole(fuzz::as_text(data, size));
  fuzz::check_safe_name(whole, 60);
  // Starts again on the same bytes, so one input serves first as a whole name and then as the
  // pieces that the later checks take in turn.
  FuzzedDataProvider in(data, size);
  fuzz::check_safe_name(in.ConsumeRandomLengthString(200), in.ConsumeIntegralInRange(5, 80));
  (void)trim_space(whole);
  (void)all_digits(whole);
  (void)looks_like_name(whole);
  fuzz::check_display_name(in);
  fuzz::check_folders(in);
  return 0;
}
