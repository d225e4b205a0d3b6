#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "opening/whatsapp_data.h"
#include "reading/naming.h"
#include "reading/records.h"

namespace talvex {

// Reading chats out of the messenger's Android database ("msgstore.db" with the chat, jid and
// message tables of 2021 and later), as the Android opener left it in the working folder, with
// names from the phone's "wa.db" beside it and from the database's LID map.
//
// All functions run on the caller's thread and use `data.conn`, so one thread at a time per
// WhatsAppData. Optional tables and columns are probed first and read as NULL when absent;
// every SQL text is assembled from the fixed names in this module, values are bound. Errors of
// the database engine (a missing required table or column, a damaged file) propagate as
// DatabaseError; odd values (an unlisted type or status code, a text where a number belongs)
// never fail.

// message_type -> message kind; unlisted codes are "other".
inline constexpr std::array<std::pair<std::int64_t, std::string_view>, 16> ANDROID_TYPE_KIND{{
    {0, "text"},
    {1, "image"},
    {2, "audio"},
    {3, "video"},
    {4, "contact"},
    {5, "location"},
    {7, "system"},
    {9, "document"},
    {10, "call"},
    {13, "gif"},
    {15, "deleted"},
    {16, "location"},
    {20, "sticker"},
    {42, "image"},
    {43, "video"},
    {46, "poll"},
}};

// status of an own message -> status word; NULL counts as 0 and unlisted codes give "".
inline constexpr std::array<std::pair<std::int64_t, std::string_view>, 4> ANDROID_STATUS{{
    {0, "pending"},
    {4, "sent"},
    {5, "delivered"},
    {13, "read"},
}};

// The message of a database from before the 2021 layout, and of the migration databases that
// have the new tables but keep every message in the old "messages" table.
inline constexpr std::string_view ANDROID_OLD_LAYOUT =
    "This Android database uses an old layout (before 2021) that is not supported. Update "
    "WhatsApp on the phone and back up again.";

// Table names compared without regard to ASCII letter case, as SQLite compares them.
using TableSet = std::set<std::string, IdentifierLess>;
// "@lid" JID -> phone-number JID.
using LidMap = std::map<std::string, std::string>;

// The names of the chat database's tables. Throws DatabaseError.
TableSet android_tables(WhatsAppData& data);

// JID -> name from "wa.db" in the working folder (display_name, else wa_name; empty JIDs and
// names passed over; the first row of a JID wins). Empty without the file. An engine error ends
// the reading and keeps what was read; never throws DatabaseError.
NameMap android_names(const WhatsAppData& data);

// The database's LID map, from jid_map joined twice to jid. The table's columns are
// lid_row_id and jid_row_id in current databases and lid_jid_row_id and pn_jid_row_id in some
// older ones; whichever pair the table has is read. A later row for a LID replaces an earlier
// one. Empty without the table or on any engine error; never throws DatabaseError.
LidMap android_lid_map(WhatsAppData& data);

// The name of a person JID: through the LID map to the phone-number JID when it has one, then
// its name, its phone number, "Unknown (…<last four>)" for an "@lid" JID, or the part before
// "@". Pure; any thread.
std::string android_display(std::string_view jid, const NameMap& names, const LidMap& lids);

// The chats that have messages, newest first (chats without a date last, ties in the order the
// database gives them), folders assigned. The status feed and JIDs of type 11 are left out.
// Throws UserError(ANDROID_OLD_LAYOUT) when the chat or message table is missing, or when no
// chat has a message in "message" while the old "messages" table has rows; DatabaseError.
std::vector<Chat> load_chats_android(WhatsAppData& data);

// Hands every message of `chat` to `sink`, one at a time, in conversation order (timestamp,
// then row key). A message with several rows in a joined table (several contact cards) comes
// once per row, in the order of those rows, all with the message's `pk`. Texts and cards are
// capped as for_each_message says. Throws DatabaseError, and whatever `sink` throws.
void for_each_message_android(WhatsAppData& data, const Chat& chat, const MessageSink& sink,
                              std::size_t cap = TEXT_CAP);

// How many messages for_each_message_android hands over for `chat`. Throws DatabaseError.
std::int64_t count_messages_android(WhatsAppData& data, const Chat& chat);

}  // namespace talvex
