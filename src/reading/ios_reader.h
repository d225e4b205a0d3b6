#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "opening/whatsapp_data.h"
#include "reading/naming.h"
#include "reading/reader.h"
#include "reading/records.h"

namespace talvex {

// Reading chats out of the messenger's iPhone store (the Core Data "ChatStorage.sqlite" of
// backups, captures, the Mac app and loose database files).
//
// Optional columns (probed through data.columns) read as NULL when the store lacks them; so do
// the group-member and media-item columns when the store has no such table or no link column
// to it.

// ZSESSIONTYPE -> chat kind. Sessions of other types are not chats.
inline constexpr std::array<std::pair<std::int64_t, ChatKind>, 3> SESSION_KINDS{{
    {0, ChatKind::chat},
    {1, ChatKind::group},
    {2, ChatKind::broadcast},
}};

// ZMESSAGETYPE -> message kind; unlisted codes are MessageKind::other. 38 and 53 are media sent
// to be viewed once (38 a photo, or a video when its file says so); 46 and 66 carry polls when
// they hold text and are left out when they hold neither text nor media (reaction rows).
inline constexpr std::array<std::pair<std::int64_t, MessageKind>, 20> TYPE_KIND{{
    {0, MessageKind::text},
    {1, MessageKind::image},
    {2, MessageKind::video},
    {3, MessageKind::audio},
    {4, MessageKind::contact},
    {5, MessageKind::location},
    {6, MessageKind::system},
    {7, MessageKind::link},
    {8, MessageKind::document},
    {10, MessageKind::system},
    {11, MessageKind::gif},
    {12, MessageKind::system},
    {13, MessageKind::call},
    {14, MessageKind::deleted},
    {15, MessageKind::sticker},
    {38, MessageKind::image},
    {46, MessageKind::poll},
    {53, MessageKind::audio},
    {59, MessageKind::call},
    {66, MessageKind::poll},
}};

// ZMESSAGESTATUS -> status word; NULL counts as 0 and unlisted codes give "".
inline constexpr std::array<std::pair<std::int64_t, std::string_view>, 7> STATUS{{
    {0, ""},
    {1, "pending"},
    {3, "sent"},
    {4, "delivered"},
    {5, "read"},
    {6, "played"},
    {8, "read"},
}};

// The reader of an iPhone store. Its chat list leaves out chats that the messenger removed and
// sessions that are not chats, and keeps chats without messages. Messages come in ZSORT order
// when the store has it, then by date, then by row key; senders in groups are named from the
// member row, the address book (data.contacts) and the push names, which the reader reads once.
//
// Besides the rows' own values a message carries: on notice rows (types 6 and 10) the notice
// and the raw ZGROUPEVENTTYPE (event), which other rows leave absent since the store sets it on
// ordinary messages too; the reactions of its receipt info; the quote of a reply, linked to the
// quoted row of the same chat by its stanza id where that row is there; the media item's size
// and duration where stored; view_once for types 38 and 53. The calls of the phone's call
// history (data.call_history) come as messages of kind call with negative keys, merged into
// their chat by time, and count_messages counts them too.
std::unique_ptr<ChatReader> make_ios_reader(WhatsAppData& data);

// The query that reads one chat's messages, the chat's key bound to its one parameter: ordered
// by row key alone, as the reader steps a chat whose rows lie in conversation order that way,
// or in full conversation order. Both orders have the same result columns, the reader's own; it is given out so that the benchmark floor steps
// exactly what the reader steps. Throws DatabaseError.
std::string ios_messages_sql(WhatsAppData& data, bool by_row_key);

// JID -> the name a user gave themselves (ZWAPROFILEPUSHNAME; a later row for a JID wins).
// Empty when the store has no such table. Throws DatabaseError.
NameMap pushnames(WhatsAppData& data);

}  // namespace talvex
