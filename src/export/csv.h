#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "export/zone.h"
#include "platform/text_scan.h"
#include "reading/records.h"

namespace talvex {

// The header row and column order of every CSV file the export writes.
// "timestamp" is the time shown on the pages, in the export's zone; "timestamp_utc" the same
// instant in UTC (ISO 8601) and "utc_offset" the zone's offset then ("UTC+01:00": a bare
// "+01:00" would be taken for a formula and quoted), both empty for a
// message without a time. After them come the message's extras, each empty when the message
// has none (so that the columns before them keep their places and values):
//   reply_to     the pk of the message a reply quotes, when it is in the chat
//   quoted       "<sender>: <snippet>" of the quoted message ("[image]" for a quoted kind
//                without text)
//   reactions    "👍 Ann; ❤️ You", in the order made
//   edited       the edit's UTC time (ISO 8601), or "yes" when its time is not stored
//   deleted      "yes" for a message deleted for everyone
//   view_once    "yes" for a message sent to be viewed once
//   call         "voice"/"video", "incoming"/"outgoing", then "group" and the outcome when known
//   call_duration  seconds;  call_result  the database's raw outcome code
//   call_participants  "Ann; Bob"
//   poll         "<option>=<votes>; ..."
//   event        the database's raw code of a system row
//   notice       the notice in English words ("Ann added Bob")
//   media_size   bytes;  media_duration  seconds;  media_mime  as stored
//   mentions     "@<digits>=<name>; ..."
//   key_id       the messenger's own id of the message
inline constexpr std::array<std::string_view, 37> CSV_FIELDS{
    "chat",       "chat_kind",   "chat_jid", "timestamp", "from_me", "sender",
    "sender_jid", "type",        "text",     "media_file", "media_title", "latitude",
    "longitude",  "url",         "status",   "starred",   "message_id", "timestamp_utc",
    "utc_offset", "reply_to", "quoted", "reactions", "edited", "deleted", "view_once", "call",
    "call_duration", "call_result", "call_participants", "poll", "event", "notice", "media_size",
    "media_duration", "media_mime", "mentions", "key_id"};

// Ends the text of a message that the reader cut at its cap.
inline constexpr std::string_view CSV_TEXT_CUT_NOTE =
    "\n[The rest of this message is left out: it is too long to export whole.]";

using CsvRow = std::array<std::string, CSV_FIELDS.size()>;

// The values of one record for a message of a chat, in the order of CSV_FIELDS, as stored (the
// writer makes them safe: see append_csv_field).
CsvRow csv_row(const Chat& chat, const Message& message);

// The text of that record, CR LF included, into `out` (replacing its contents): the same as
// CsvWriter::format_record(csv_row(chat, message), out) without copying every value first,
// which is what an export of millions of messages does.
void format_message_record(const Chat& chat, const Message& message, std::string& out);

// format_message_record for the messages of a chat one after another, keeping what they share
// (the UTC date of their day, a buffer). Used by one thread at a time.
// What the records of a chat's messages share: the chat's own fields, the UTC date of their
// day, a buffer for the UTC time and the name of the last offset, which changes twice a year at
// most.
// "2024-03-05 14:07:09" for the local times of a chat's records, its date written once per day.
struct LocalTimeText {
  // Writes `t` into text; false for a reading outside the usual ranges (a year past 9999, an
  // hour past 99), which text then does not hold.
  bool write(const DateTime& t);
  char text[19] = {};
  bool known = false, holds = false;  // whether year, month and day are text's, and fit it
  int year = 0, month = 0, day = 0;
};

struct RecordTexts {
  LocalTimeText local;
  UtcIsoText iso;
  std::optional<int> offset;
  std::string offset_name;
  bool chat_known = false;
  std::string chat_name, chat_jid;
  ChatKind chat_kind = ChatKind::chat;
  std::string chat_fields;  // the record's first three fields, as written
  // The sender's two fields as written, for the last two senders met: a chat's records
  // alternate between two people most of the time.
  struct SenderText {
    bool used = false;
    std::string sender, jid, fields;
  };
  std::array<SenderText, 2> senders;
  std::size_t next_sender = 0;
  // utc_offset_name(seconds), kept until another offset is asked for.
  std::string_view offset_named(int seconds);
  // The chat's three fields with the commas between them, kept until another chat is asked for.
  std::string_view chat_fields_of(const Chat& chat);
  // The sender's two fields with the comma between them, for a record of this sender.
  std::string_view sender_fields_of(std::string_view sender, std::string_view jid);
};

class MessageRecords {
 public:
  // The record of `message` into `out`, replacing its contents.
  void format(const Chat& chat, const Message& message, std::string& out);
  // The same record appended to `out`, after the records before it.
  void append(const Chat& chat, const Message& message, std::string& out);

 private:
  RecordTexts texts_;
};

// Appends one field in the common dialect: quoted only when it holds a comma, a double quote,
// a carriage return or a line feed; inner quotes doubled; line breaks kept as they are. So that
// every file is UTF-8 a strict reader accepts, NUL bytes are dropped and bytes that are not part
// of a well-formed UTF-8 sequence become U+FFFD. So that a spreadsheet never runs a cell as a
// formula, a value that then begins with "=", "+", "-", "@", a tab or a carriage return gets a
// leading "'", unless it is a plain number (a sign, digits with at most one decimal point and an
// optional exponent: "-5", "+4930123", "-33.9", "1e-05"). Every other value is written as it is.
void append_csv_field(std::string& line, std::string_view value);
// The same, given what scan_text found of `value`, which spares a field without a control byte
// the walk.
void append_csv_field(std::string& line, std::string_view value, const TextScan& scan);

// A CSV file in the spreadsheet dialect: UTF-8 with a byte-order mark, comma separators,
// records ended by CR LF. Buffered; throws std::system_error when the file cannot be created
// or written.
class CsvWriter {
 public:
  // Creates (or replaces) the file and writes the byte-order mark and the header row.
  explicit CsvWriter(const std::filesystem::path& path);
  ~CsvWriter();
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  void write(const CsvRow& row);
  // Writes a record made by format_record.
  void write_record(const std::string& record);
  // The text of one record, CR LF included, into `out` (replacing its contents).
  static void format_record(const CsvRow& row, std::string& out);
  // Flushes and closes; throws when the last writes failed. Later writes are errors.
  void close();

 private:
  void put(const std::string& text);

  static constexpr std::size_t BUFFER_SIZE = 1 << 18;
  std::filesystem::path path_;
  std::unique_ptr<char[]> buffer_;  // declared before the stream, which uses it
  std::ofstream out_;
  std::string line_;
};

}  // namespace talvex
