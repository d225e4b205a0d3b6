#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "opening/whatsapp_data.h"
#include "reading/naming.h"
#include "reading/reader.h"
#include "reading/records.h"

namespace talvex {

// Reading chats out of the messenger's Android database ("msgstore.db"), as the Android opener
// left it in the working folder, with names from the phone's "wa.db" beside it and from the
// database's LID map. Two layouts: the chat, jid and message tables of 2021 and later, and the
// messages and chat_list tables before them (which the databases migrated in 2020-2022 still
// fill while their new tables hold only a placeholder row).
//
// Optional tables and columns are probed first and read as NULL when absent; every SQL text is
// assembled from the fixed names in this module, values are bound.

// message_type (and the old layout's media_wa_type, which it took over) -> message kind;
// unlisted codes are MessageKind::other.
inline constexpr std::array<std::pair<std::int64_t, MessageKind>, 18> ANDROID_TYPE_KIND{{
    {0, MessageKind::text},
    {1, MessageKind::image},
    {2, MessageKind::audio},
    {3, MessageKind::video},
    {4, MessageKind::contact},
    {5, MessageKind::location},
    {7, MessageKind::system},
    {8, MessageKind::call},  // the old layout's call row
    {9, MessageKind::document},
    {10, MessageKind::call},
    {13, MessageKind::gif},
    {15, MessageKind::deleted},
    {16, MessageKind::location},
    {20, MessageKind::sticker},
    {42, MessageKind::image},
    {43, MessageKind::video},
    {46, MessageKind::poll},
    {90, MessageKind::call},
}};

// status of an own message -> status word; NULL counts as 0 and unlisted codes give "".
inline constexpr std::array<std::pair<std::int64_t, std::string_view>, 4> ANDROID_STATUS{{
    {0, "pending"},
    {4, "sent"},
    {5, "delivered"},
    {13, "read"},
}};

// The message for a database that has the tables of neither layout.
inline constexpr std::string_view ANDROID_NOT_CHAT_DB =
    "This is not a WhatsApp chat database: it has neither the chat and message tables nor the "
    "older messages table.";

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

// The names a group's senders need: the phone's address book and the LID map.
struct AndroidNames {
  NameMap names;
  LidMap lids;
};

// The AndroidNames of one opened source, read from wa.db and the LID map on the first get()
// and kept, so that a source with many groups opens its address book once. Holds a reference
// to `data`, which must outlive it.
class AndroidNameCache {
 public:
  explicit AndroidNameCache(WhatsAppData& data) : data_(data) {}
  const AndroidNames& get();

 private:
  WhatsAppData& data_;
  std::optional<AndroidNames> names_;
};

// The rules both layouts share. Pure; any thread.
// A chat's kind: a group for JID type 1 or a "@g.us" JID, a broadcast list for "@broadcast",
// else a one-to-one chat.
ChatKind android_chat_kind(const std::string& jid, std::optional<std::int64_t> jid_type);
// A chat's name: a group's or list's trimmed subject, else android_display of its JID; a group
// or list known only by its own address gets unnamed_chat_name.
std::string android_chat_name(const std::string& jid, ChatKind kind,
                              const std::string& subject, const AndroidNames& who);
// The chat list from an Android chat query whose rows carry "_id", the chat's JID in the column
// `jid_column`, and "type", "subject", "archived", "hidden", "count" and "last" (NULL where the
// database lacks them): the status feed, JIDs of type 11 and chats without messages are left
// out, and so is a hidden chat for which `holds_only_notices` (given the chat with its key and
// JID) says that it holds nothing but notices; newest first, folders assigned. Throws
// DatabaseError.
std::vector<Chat> android_chat_list(Statement& st, const char* jid_column, const AndroidNames& who,
                                    const std::function<bool(const Chat&)>& holds_only_notices);
// The text after "FN:" on the first line that starts so and goes on; only that exact, plain
// form counts, as the app writes it.
std::string vcard_full_name(std::string_view card);
// Sender JID -> android_display, kept while one chat is read: a group's members write many
// rows each.
using SenderNameCache = std::map<std::string, std::string, std::less<>>;
// Sets sender and sender_jid: "You" for own messages, the chat's name and JID in a one-to-one
// chat, else the sender's android_display ("Unknown" without a sender), taken from `cache`
// when one is given and it has the JID, and kept there.
void set_android_sender(Message& m, std::string_view sender_jid, const Chat& chat,
                        const AndroidNames& who, SenderNameCache* cache = nullptr);

// The reader of an Android database, for the layout its tables hold: the 2021 layout when its
// message table has rows besides the placeholder (or the old messages table has none), else
// the old layout. Both list only chats with messages, newest first, and leave out the status
// feed, JIDs of type 11 and hidden chats whose every message is a system notice (a hidden
// chat with real messages is listed). Messages come by timestamp, then row key; a message with
// several contact cards comes once per card, in the order of the cards, all with its `pk`.
// Throws UserError(ANDROID_NOT_CHAT_DB) when the database has the tables of neither layout.
std::unique_ptr<ChatReader> make_android_reader(WhatsAppData& data);

// The reader of the layout before 2021 (android_old_reader.cpp): chats from chat_list, or from
// chat and jid when chat_list is absent, messages from messages with their cards from
// messages_vcards and, in a migrated database, their files from message_media.
std::unique_ptr<ChatReader> make_android_old_reader(WhatsAppData& data);

}  // namespace talvex
