#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "opening/whatsapp_data.h"
#include "reading/naming.h"
#include "reading/records.h"

namespace talvex {

// Reading chats out of the messenger's iPhone store (the Core Data "ChatStorage.sqlite" of
// backups, captures, the Mac app and loose database files). These are also the entry points for
// Android data: they choose the reader by `data.platform`.
//
// All functions run on the caller's thread and use `data.conn`, so one thread at a time per
// WhatsAppData. Optional columns (probed through data.columns) read as NULL when the store lacks
// them; so do the group-member and media-item columns when the store has no such table or no
// link column to it. Errors of the database engine (a missing required table or column, a
// damaged file) propagate as DatabaseError; odd values (a date that is not a number, an
// unlisted type or status code) never fail.

// ZSESSIONTYPE -> chat kind. Sessions of other types are not chats.
inline constexpr std::array<std::pair<std::int64_t, std::string_view>, 3> SESSION_KINDS{{
    {0, "chat"},
    {1, "group"},
    {2, "broadcast"},
}};

// ZMESSAGETYPE -> message kind; unlisted codes are "other".
inline constexpr std::array<std::pair<std::int64_t, std::string_view>, 16> TYPE_KIND{{
    {0, "text"},
    {1, "image"},
    {2, "video"},
    {3, "audio"},
    {4, "contact"},
    {5, "location"},
    {6, "system"},
    {7, "link"},
    {8, "document"},
    {10, "system"},
    {11, "gif"},
    {12, "system"},
    {13, "call"},
    {14, "deleted"},
    {15, "sticker"},
    {38, "poll"},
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

// The chats of the opened source, newest first (chats without a date last, ties in the order
// the store gives them), each with its folder assigned. Chats that the messenger removed and
// sessions that are not chats are left out; chats without messages are listed.
// Android data (data.platform "android") goes to load_chats_android, whose list and errors
// (UserError for the layouts it cannot read) are passed on unchanged. Throws DatabaseError.
std::vector<Chat> load_chats(WhatsAppData& data);

// JID -> the name a user gave themselves (ZWAPROFILEPUSHNAME; a later row for a JID wins).
// Empty when the store has no such table. Throws DatabaseError.
NameMap pushnames(WhatsAppData& data);

// Hands every message of `chat` to `sink`, one at a time, in conversation order (ZSORT when the
// store has it, then the date, then the row key), so that a chat of any length is read in
// bounded memory. `names` is the push-name map from pushnames(). A text or contact card longer
// than `cap` bytes comes cut to at most `cap` bytes at a character boundary, with text_cut or
// vcard_cut set. Android data goes to for_each_message_android, which does not use `names`.
// This is the one entry every chat reader implements. Throws DatabaseError, and whatever
// `sink` throws (the reading then stops).
void for_each_message(WhatsAppData& data, const Chat& chat, const NameMap& names,
                      const MessageSink& sink, std::size_t cap = TEXT_CAP);

// How many messages for_each_message hands over for `chat` (asked before, so that a page can
// say it at its top). Throws DatabaseError.
std::int64_t count_messages(WhatsAppData& data, const Chat& chat);

// All messages of `chat` collected from for_each_message: for small chats and tests; the export
// streams instead. Throws DatabaseError.
std::vector<Message> load_messages(WhatsAppData& data, const Chat& chat, const NameMap& names);

}  // namespace talvex
