// The iPhone store's quote and reaction blobs on arbitrary bytes: the decoders never fail,
// never hand out an empty emoji, and what they give comes from the input.

#include "fuzz_support.h"
#include "reading/ios_blobs.h"

namespace talvex::fuzz {
namespace {

bool holds(std::string_view whole, std::string_view part) {
  return part.empty() || whole.find(part) != std::string_view::npos;
}

void check_quote(std::string_view input) {
  std::optional<StoredQuote> quote = stored_quote(input);
  if (!quote) return;
  // The property-list form may store its strings in another encoding; the protocol-buffer
  // form holds them as they are.
  if (input.substr(0, 8) == "bplist00") return;
  check(holds(input, quote->stanza_id), "a stanza id that is not in the blob");
  check(holds(input, quote->sender_jid), "a sender that is not in the blob");
  check(holds(input, quote->text), "a quoted text that is not in the blob");
}

void check_reactions(std::string_view input) {
  for (const StoredReaction& reaction : stored_reactions(input)) {
    check(!reaction.emoji.empty(), "an empty emoji handed out");
    check(holds(input, reaction.emoji), "an emoji that is not in the blob");
    if (reaction.reactor_jid) check(!reaction.reactor_jid->empty(), "an empty reactor");
  }
}

}  // namespace
}  // namespace talvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = talvex::fuzz::as_text(data, size);
  talvex::fuzz::check_quote(input);
  talvex::fuzz::check_reactions(input);
  return 0;
}
