#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reading/records.h"

namespace talvex {

// The extras that the iPhone store keeps in blobs: the quote of a reply (the media item's
// ZMETADATA) and the reactions to a message (its message info's ZRECEIPTINFO). Both decoders
// take any bytes, give absent or nothing for what they cannot read and never throw. Pure
// functions, callable from any thread.

// What a reply's metadata says of the message it quotes.
struct StoredQuote {
  std::string stanza_id;   // the quoted message's ZSTANZAID; empty when not stored
  std::string sender_jid;  // empty when not stored
  std::string text;        // the stored text of the quoted message; empty for media
  // What the quoted message was, when its stored content says (text, or the kind of media).
  std::optional<MessageKind> kind;
};

// The quote in a media item's metadata: the protocol-buffer form (field 5 the stanza id, 6 the
// sender, 19 the quoted content, whose field 1 is its text) or the older property list
// ("bplist00", keys senderJID and quotedMessageData, the latter holding the content). Absent
// when the metadata holds no quote (the download path of a picture, say) or is damaged.
std::optional<StoredQuote> stored_quote(std::string_view metadata);

// One reaction as the receipts store it.
struct StoredReaction {
  std::optional<std::string> reactor_jid;  // absent: the owner of the phone reacted
  std::string emoji;                       // never empty
  std::optional<double> unix_time;         // seconds since 1970 UTC
};

// The reactions in a message's receipt info (field 7, one entry per reactor: 7.1 the reactor's
// packed JID, 7.2.2 the emoji, 7.2.3 the time in milliseconds), in stored order. An entry
// without an emoji (a removed reaction), with a reactor that cannot be read or that is damaged
// is left out; a damaged blob gives none.
std::vector<StoredReaction> stored_reactions(std::string_view receipt_info);

}  // namespace talvex
