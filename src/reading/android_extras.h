#pragma once

#include <string>

#include "opening/whatsapp_data.h"
#include "reading/android_reader.h"
#include "reading/records.h"

namespace talvex {

// What the 2021 layout keeps about a message beside its row: system notices with their detail
// tables, calls, replies, reactions, edits, deletions, view-once media, polls, mentions and the
// media file's size, length and type. Each side table is read only when the database has it;
// a dangling link drops the extra and never the message.

// The joins (each "LEFT JOIN …", before the WHERE) and the result columns (each ", …") that the
// message query of the 2021 layout adds for add_android_extras; the message's alias is "m", and
// message_media is joined as "mm" already, and the sender's JID is the result column "sender".
// Assembled from fixed names. A side table that is not in `filled` is not joined and its columns
// are NULL, as the join would find them.
std::string android_extras_joins(WhatsAppData& data, const TableSet& filled);
std::string android_extras_columns(WhatsAppData& data, const TableSet& filled);
// The side tables that those joins and columns read and that hold at least one row: a join to
// an empty table finds nothing at the cost of a lookup for every message. Throws DatabaseError.
TableSet filled_side_tables(WhatsAppData& data);

// The result positions of those columns in one prepared message query.
struct ExtrasColumns {
  int sender, sys_action, sys_value_row, sys_old_data, sys_number_row, sys_old_jid, sys_new_jid,
      sys_blocked, sys_photo_row, sys_me_joined, q_key, q_from_me, q_sender, q_text, q_caption,
      q_type, q_chat, q_parent_chat, edit_row, edited_at, revoked_row, view_once_row, poll_row,
      poll_selectable, call_row, file_size, duration, mime, has_add_on, has_mentions;
  explicit ExtrasColumns(const Statement& st);
};

// Fills the extras of `m` (read from the current row of the message query, with its base
// fields, kind and sender set) for `chat`: the notice of a system row, the call of a call row,
// the quote of a reply, the reactions under it, its poll, mentions, edit, deletion, view-once
// marker and media details. `first_copy` is false for the repeats of a message with several
// contact cards, which carry no reactions, so that none is shown twice. Throws DatabaseError.
void add_android_extras(Message& m, const Statement& row, const ExtrasColumns& c,
                        WhatsAppData& data, const Chat& chat, const AndroidNames& who,
                        bool first_copy);

// The notice of a system row that the database gives only its code: `group_created` for code
// 11 in a group, a group event with the code otherwise. `actor` is the row's sender.
Notice android_code_notice(std::optional<std::int64_t> code, const Chat& chat, std::string actor,
                           const std::string& text);

}  // namespace talvex
