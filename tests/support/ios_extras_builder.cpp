/*
 * Encodes protocol-buffer fields by hand and writes a call-history database with SQLite. Each
 * field builder returns a tag followed by its payload, so fields are joined with + and a message
 * is nested by passing its bytes to pb_bytes. The database writer is independent of these and
 * links its three tables through the row keys of the inserts.
 */
#include "support/ios_extras_builder.h"

#include <sqlite3.h>

namespace talvex::testing {
namespace {

// The field number sits above the three wire-type bits: field 7 with wire type 2 gives 7 * 8 + 2 =
// 58, the byte 0x3A. Widening first keeps the shift from dropping high bits.
std::string tag(std::uint32_t field, int wire) {
  return pb_raw_varint((std::uint64_t{field} << 3) | static_cast<std::uint64_t>(wire));
}

// Lowest byte first, whatever the host's order: 0x0102 in 4 bytes becomes 02 01 00 00.
std::string little_endian(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// Binds by position only, starting at 1, so the cells must follow the order of the question marks;
// their names are ignored. The returned rowid is also the row's Z_PK, as that column is an INTEGER
// PRIMARY KEY.
std::int64_t insert_row(const Database& db, const std::string& sql, const Row& values) {
  Statement st = db.prepare(sql);
  int i = 1;
  for (const auto& cell : values) bind_value(st, i++, cell.second);
  st.step();
  return sqlite3_last_insert_rowid(db.handle());
}

}  // namespace

std::string pb_raw_varint(std::uint64_t value) {
  std::string out;
  // Seven bits at a time, lowest first, with the top bit set while more follow: 300 becomes AC 02.
  // Testing at the end makes 0 still yield one byte.
  do {
    std::uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value) byte |= 0x80;
    out += static_cast<char>(byte);
  } while (value);
  return out;
}

std::string pb_varint(std::uint32_t field, std::uint64_t value) {
  return tag(field, 0) + pb_raw_varint(value);
}

std::string pb_bytes(std::uint32_t field, const std::string& value) {
  return tag(field, 2) + pb_raw_varint(value.size()) + value;
}

std::string pb_fixed32(std::uint32_t field, std::uint32_t value) {
  return tag(field, 5) + little_endian(value, 4);
}

std::string pb_fixed64(std::uint32_t field, std::uint64_t value) {
  return tag(field, 1) + little_endian(value, 8);
}

// Field 7 wraps the entry: the reactor in field 1, and in field 2 a nested message with a fixed
// id, the emoji, the time and a constant 1. An absent reactor or time is left out entirely, not
// written as an empty or zero field.
std::string pb_reaction(const std::string& reactor_digits, const std::string& emoji,
                        std::uint64_t millis) {
  std::string entry;
  if (!reactor_digits.empty()) entry += pb_bytes(1, packed_jid_bytes(reactor_digits));
  std::string inner = pb_bytes(1, "3A0000000000000000AB") + pb_bytes(2, emoji);
  if (millis) inner += pb_varint(3, millis);
  entry += pb_bytes(2, inner + pb_varint(4, 1));
  return pb_bytes(7, entry);
}

// "15551" becomes 81 15 55 1F. The characters are not checked, so the caller must pass only 0 to
// 9.
std::string packed_jid_bytes(const std::string& digits) {
  std::string out(1, static_cast<char>(0x81));
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = digits[i] - '0';
    const int low = i + 1 < digits.size() ? digits[i + 1] - '0' : 0x0F;
    out += static_cast<char>((high << 4) | low);
  }
  return out;
}

std::vector<std::int64_t> write_call_history(const std::filesystem::path& file,
                                             const std::vector<CallRow>& calls) {
  std::error_code ec;
  // Starts from nothing, since CREATE TABLE fails on a table that exists. The error code keeps a
  // failed removal from throwing.
  std::filesystem::remove(file, ec);
  Database db = Database::open_readwrite(file);
  db.exec(
      "CREATE TABLE ZWAAGGREGATECALLEVENT (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT "
      "INTEGER, ZINCOMING INTEGER, ZMISSED INTEGER, ZMISSEDREASON INTEGER, ZVIDEO INTEGER, "
      "ZFIRSTDATE TIMESTAMP, ZLINKTOKEN VARCHAR)");
  db.exec(
      "CREATE TABLE ZWACDCALLEVENT (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
      "ZBYTESRECEIVED INTEGER, ZBYTESSENT INTEGER, ZOUTCOME INTEGER, Z1CALLEVENTS INTEGER, "
      "Z_FOK_1CALLEVENTS INTEGER, ZDATE TIMESTAMP, ZDURATION FLOAT, "
      "ZGROUPCALLCREATORUSERJIDSTRING VARCHAR, ZGROUPJIDSTRING VARCHAR, ZSCHEDULEDID VARCHAR)");
  db.exec(
      "CREATE TABLE ZWACDCALLEVENTPARTICIPANT (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT "
      "INTEGER, ZOUTCOME INTEGER, Z1PARTICIPANTS INTEGER, Z_FOK_1PARTICIPANTS INTEGER, "
      "ZJIDSTRING VARCHAR)");
  std::vector<std::int64_t> keys;
  for (const CallRow& call : calls) {
    // The aggregate goes in first because the event stores its key in Z1CALLEVENTS; the
    // participants in turn need the event's key for Z1PARTICIPANTS.
    const std::int64_t aggregate =
        insert_row(db,
                   "INSERT INTO ZWAAGGREGATECALLEVENT (ZINCOMING, ZMISSED, ZVIDEO, ZFIRSTDATE) "
                   "VALUES (?, ?, ?, ?)",
                   {{"", std::int64_t{call.incoming}},
                    {"", std::int64_t{call.missed}},
                    {"", std::int64_t{call.video}},
                    {"", call.date}});
    // An empty JID is stored as NULL, so a call without a group or creator has no value there
    // instead of empty text.
    const auto text_or_null = [](const std::string& s) -> SqlValue {
      return s.empty() ? SqlValue(nullptr) : SqlValue(s);
    };
    const std::int64_t event =
        insert_row(db,
                   "INSERT INTO ZWACDCALLEVENT (Z1CALLEVENTS, ZDATE, ZDURATION, ZOUTCOME, "
                   "ZGROUPCALLCREATORUSERJIDSTRING, ZGROUPJIDSTRING) VALUES (?, ?, ?, ?, ?, ?)",
                   {{"", aggregate},
                    {"", call.date},
                    {"", call.duration},
                    {"", call.outcome},
                    {"", text_or_null(call.creator_jid)},
                    {"", text_or_null(call.group_jid)}});
    for (const std::string& jid : call.participants)
      insert_row(db,
                 "INSERT INTO ZWACDCALLEVENTPARTICIPANT (Z1PARTICIPANTS, ZJIDSTRING, ZOUTCOME) "
                 "VALUES (?, ?, 0)",
                 {{"", event}, {"", jid}});
    // Keys come back in the order of calls, one for each.
    keys.push_back(event);
  }
  return keys;
}

}  // namespace talvex::testing
