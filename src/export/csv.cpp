#include "export/csv.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "export/extra_words.h"
#include "export/numbers.h"
#include "export/zone.h"
#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace talvex {
namespace {

// One callable of several lambdas, each taking its own kind of value.
template <typename... Lambdas>
struct overloaded : Lambdas... {
  using Lambdas::operator()...;
};

std::string optional_number(const std::optional<double>& value) {
  return value ? shortest_double(*value) : std::string();
}

// What one walk over a field finds: whether it is valid UTF-8 without a NUL (what almost every
// value is, checked without copying it) and whether it holds a character that calls for quotes.
struct FieldScan {
  bool clean = true;
  bool quotes = false;
};

// The ASCII bytes that call for quotes, as bits of a mask indexed by the byte.
constexpr std::uint64_t QUOTED_BYTES =
    std::uint64_t{1} << ',' | std::uint64_t{1} << '"' | std::uint64_t{1} << '\r' |
    std::uint64_t{1} << '\n';

// The bytes that matter are ASCII, and no byte of a multi-byte character is: they are looked
// for eight bytes at a time through the whole value, and its UTF-8 is checked on its own.
FieldScan scan_field(std::string_view value) {
  const std::size_t size = value.size();
  bool quotes = false, nul = false;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const std::uint64_t word = eight_bytes(value, i);
    quotes |= has_byte(word, ',') | has_byte(word, '"') | has_byte(word, '\r') |
              has_byte(word, '\n');
    nul |= has_byte(word, 0);
  }
  for (; i < size; ++i) {
    const auto b = static_cast<unsigned char>(value[i]);
    if (b >= 64) continue;
    quotes |= ((QUOTED_BYTES >> b) & 1) != 0;
    nul |= b == 0;
  }
  return {!nul && valid_utf8_prefix(value) == size, quotes};
}

// A spreadsheet takes a cell that begins with one of these for a formula (tab and CR because
// some programs drop them before looking at the next character).
bool starts_formula(char c) {
  return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

// `value` with NUL bytes dropped and every byte that is not part of a well-formed UTF-8
// sequence written as U+FFFD, so that a strict reader accepts every file.
std::string clean_text(std::string_view value) {
  std::string out = replace_invalid_utf8(value);
  std::erase(out, '\0');
  return out;
}

std::size_t skip_digits(std::string_view s, std::size_t at) {
  while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
  return at;
}

// A sign, digits with at most one decimal point, and an optional exponent: a number to every
// spreadsheet, never a formula, so a coordinate such as "-33.9" or a phone number such as
// "+4930123" keeps its value.
bool is_plain_number(std::string_view s) {
  std::size_t at = s.empty() || (s[0] != '+' && s[0] != '-') ? 0 : 1;
  const std::size_t whole_end = skip_digits(s, at);
  std::size_t digits = whole_end - at;
  at = whole_end;
  if (at < s.size() && s[at] == '.') {
    const std::size_t fraction_end = skip_digits(s, at + 1);
    digits += fraction_end - at - 1;
    at = fraction_end;
  }
  if (digits == 0) return false;
  if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
    std::size_t exponent = at + 1;
    if (exponent < s.size() && (s[exponent] == '+' || s[exponent] == '-')) ++exponent;
    at = skip_digits(s, exponent);
    if (at == exponent) return false;
  }
  return at == s.size();
}

bool needs_formula_guard(std::string_view value) {
  return !value.empty() && starts_formula(value.front()) && !is_plain_number(value);
}

std::string optional_integer(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) : std::string();
}

// "a; b; c" of the items that `item` makes.
template <typename List, typename Item>
std::string listed(const List& list, Item&& item) {
  std::string out;
  for (const auto& element : list) {
    std::string text = item(element);
    if (text.empty()) continue;
    if (!out.empty()) out += "; ";
    out += text;
  }
  return out;
}

std::string quoted_text(const Quote& q) {
  const std::string snippet = q.text.empty() ? "[" + std::string(kind_word(q.kind)) + "]" : q.text;
  return q.sender.empty() ? snippet : q.sender + ": " + snippet;
}

std::string edited_text(const Message& m) {
  if (!m.edited) return "";
  return m.edited_unix ? utc_iso(*m.edited_unix) : "yes";
}

std::string notice_text(const Chat& chat, const Message& m) {
  return m.notice ? notice_words(*m.notice, chat.kind, Lang::en, value_as_is) : std::string();
}

// Whether a message has a value for any of the extras' columns before key_id. Most messages
// have none, and their empty fields then need no words made.
bool has_extras(const Message& m) {
  return m.quote || !m.reactions.empty() || m.edited || m.kind == MessageKind::deleted ||
         m.view_once || m.call || m.poll || m.event || m.notice || m.media_size ||
         m.media_duration || !m.media_mime.empty() || !m.mentions.empty();
}

// A value this program makes that append_csv_field writes as it is ("yes", "text",
// "2024-03-05 14:07:09", "-5", "UTC+01:00", "2024-03-05T14:07:09Z": ASCII letters, digits,
// spaces and ":", with a sign only at the start of a plain number or after "UTC"), so it is
// written without that walk.
struct Word {
  std::string_view text;
};
// The sender's two fields, which the records of a chat repeat from a handful of people.
struct SenderValues {
  std::string_view sender, jid;
};
// A message's text with what the export found of it, when it did.
struct ScannedText {
  std::string_view text;
  const std::optional<TextScan>& scan;
};
// So many empty fields in a row: the extras of a message that has none.
struct EmptyFields {
  std::size_t count;
};

// The columns from reply_to to the one before key_id.
constexpr std::size_t FIRST_EXTRA = 19;
constexpr std::size_t EXTRAS_BEFORE_KEY = CSV_FIELDS.size() - FIRST_EXTRA - 1;
static_assert(CSV_FIELDS[FIRST_EXTRA] == "reply_to" && CSV_FIELDS.back() == "key_id");

// The extras' columns, after the first ones (see CSV_FIELDS).
template <typename Field>
void for_each_extra(const Chat& chat, const Message& m, Field&& field) {
  if (!has_extras(m)) {
    field(EmptyFields{EXTRAS_BEFORE_KEY});
    field(m.key_id);
    return;
  }
  field(m.quote && m.quote->target_pk ? std::to_string(*m.quote->target_pk) : std::string());
  field(m.quote ? quoted_text(*m.quote) : std::string());
  field(listed(m.reactions, [](const Reaction& r) {
    return trim_space(r.emoji).empty() ? std::string() : r.emoji + (r.who.empty() ? "" : " " + r.who);
  }));
  field(edited_text(m));
  field(m.kind == MessageKind::deleted ? "yes" : "");
  field(m.view_once ? "yes" : "");
  field(m.call ? call_terms(m) : std::string());
  field(m.call ? optional_number(m.call->duration) : std::string());
  field(m.call ? optional_integer(m.call->result_code) : std::string());
  field(m.call ? listed(m.call->participants, value_as_is) : std::string());
  field(m.poll ? listed(m.poll->options, [](const PollOption& o) {
    return o.name + "=" + std::to_string(o.votes);
  }) : std::string());
  field(optional_integer(m.event ? m.event : m.notice ? m.notice->code : std::nullopt));
  field(notice_text(chat, m));
  field(optional_integer(m.media_size));
  field(optional_number(m.media_duration));
  field(m.media_mime);
  field(listed(m.mentions, [](const auto& mention) { return mention.first + "=" + mention.second; }));
  field(m.key_id);
}

bool two_digit_field(int value) { return value >= 0 && value <= 99; }

}  // namespace

// The date is written once for the run of records on its day; false for a reading outside the
// usual ranges, which DateTime::format writes instead.
bool LocalTimeText::write(const DateTime& t) {
  if (!two_digit_field(t.hour) || !two_digit_field(t.minute) || !two_digit_field(t.second))
    return false;
  if (!known || t.year != year || t.month != month || t.day != day) {
    year = t.year, month = t.month, day = t.day;
    known = true;
    holds = t.year >= 0 && t.year <= 9999 && two_digit_field(t.month) && two_digit_field(t.day);
    if (holds) {
      put_two_digits(text, t.year / 100);
      put_two_digits(text + 2, t.year % 100);
      text[4] = '-';
      put_two_digits(text + 5, t.month);
      text[7] = '-';
      put_two_digits(text + 8, t.day);
      text[10] = ' ';
      text[13] = ':';
      text[16] = ':';
    }
  }
  if (!holds) return false;
  put_two_digits(text + 11, t.hour);
  put_two_digits(text + 14, t.minute);
  put_two_digits(text + 17, t.second);
  return true;
}

namespace {

// The two halves of a record: together they hand every value of a message's record to `field`
// in the order of CSV_FIELDS, first the chat's three, which all its records share, then the
// message's. The computed ones are temporaries that live while `field` runs, or live in `texts`.
template <typename Field>
void for_each_chat_value(const Chat& chat, Field&& field) {
  field(chat.name);
  field(chat_kind_word(chat.kind));
  field(chat.jid);
}

template <typename Field>
void for_each_message_value(const Message& m, const Chat& chat, RecordTexts& texts,
                            Field&& field) {
  if (!m.when)
    field(std::string_view());
  else if (texts.local.write(*m.when))
    field(Word{std::string_view(texts.local.text, sizeof texts.local.text)});
  else
    field(m.when->format("%Y-%m-%d %H:%M:%S"));
  field(Word{m.from_me ? "yes" : "no"});
  field(SenderValues{m.sender, m.sender_jid});
  field(Word{kind_word(m.kind)});
  if (m.text_cut)
    field(m.text + std::string(CSV_TEXT_CUT_NOTE));
  else
    field(ScannedText{m.text, m.text_scan});
  field(m.export_file);
  field(m.media_title);
  field(optional_number(m.lat));
  field(optional_number(m.lon));
  field(m.url);
  field(m.status);
  field(Word{m.starred ? "yes" : "no"});
  char pk[DECIMAL_MAX];
  const char* pk_start = decimal_before(pk + sizeof pk, m.pk);
  field(Word{std::string_view(pk_start, static_cast<std::size_t>(pk + sizeof pk - pk_start))});
  field(Word{m.unix_time && m.when ? texts.iso.text(*m.unix_time) : std::string_view()});
  field(Word{m.utc_offset && m.when ? texts.offset_named(*m.utc_offset) : std::string_view()});
  for_each_extra(chat, m, field);
}

}  // namespace

namespace {

// A record put together in a buffer on the stack and appended to its string in one piece: a
// record is some forty short values and separators, each of which would otherwise be an append
// of its own. A value longer than the buffer goes to the string straight after what is held.
class RecordBuilder {
 public:
  explicit RecordBuilder(std::string& out) : out_(out) {}
  RecordBuilder(const RecordBuilder&) = delete;
  RecordBuilder& operator=(const RecordBuilder&) = delete;

  // Inlined wherever a record puts a separator: a call each would cost more than the byte.
  [[gnu::always_inline]] void put(char c) {
    if (at_ == buffer_ + sizeof buffer_) flush();
    *at_++ = c;
  }
  [[gnu::always_inline]] void put(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(buffer_ + sizeof buffer_ - at_)) {
      flush();
      if (text.size() > sizeof buffer_) {
        out_.append(text);
        return;
      }
    }
    // An empty view may point nowhere, which memcpy must not be given.
    if (!text.empty()) std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  // Hands what is held to the string; the caller's last call.
  void flush() {
    out_.append(buffer_, static_cast<std::size_t>(at_ - buffer_));
    at_ = buffer_;
  }

 private:
  std::string& out_;
  char buffer_[1024];
  char* at_ = buffer_;
};

void put_field(RecordBuilder& line, std::string_view value, FieldScan scan) {
  if (value.empty()) return;
  std::string cleaned;
  if (!scan.clean) {
    cleaned = clean_text(value);
    value = cleaned;
    scan = scan_field(value);
  }
  const bool guard = needs_formula_guard(value);
  if (!scan.quotes) {
    if (guard) line.put('\'');
    line.put(value);
    return;
  }
  line.put('"');
  if (guard) line.put('\'');
  for (std::size_t plain = 0;;) {
    const std::size_t quote = value.find('"', plain);
    line.put(value.substr(plain, quote == std::string_view::npos ? quote : quote + 1 - plain));
    if (quote == std::string_view::npos) break;
    line.put('"');
    plain = quote + 1;
  }
  line.put('"');
}

void put_field(RecordBuilder& line, std::string_view value) {
  if (!value.empty()) put_field(line, value, scan_field(value));
}

void put_field(RecordBuilder& line, std::string_view value, const std::optional<TextScan>& scan) {
  if (scan && scan->csv_clean())
    put_field(line, value, FieldScan{true, scan->csv_quotes()});
  else
    put_field(line, value);
}

}  // namespace

std::string_view RecordTexts::offset_named(int seconds) {
  if (offset != seconds) {
    offset_name = utc_offset_name(seconds);
    offset = seconds;
  }
  return offset_name;
}

std::string_view RecordTexts::sender_fields_of(std::string_view sender, std::string_view jid) {
  for (SenderText& known : senders) {
    if (known.used && known.sender == sender && known.jid == jid) return known.fields;
  }
  SenderText& slot = senders[next_sender];
  next_sender = (next_sender + 1) % senders.size();
  slot.sender = sender;
  slot.jid = jid;
  slot.fields.clear();
  append_csv_field(slot.fields, sender);
  slot.fields += ',';
  append_csv_field(slot.fields, jid);
  slot.used = true;
  return slot.fields;
}

CsvRow csv_row(const Chat& chat, const Message& m) {
  CsvRow row;
  std::size_t i = 0;
  RecordTexts texts;
  const auto field = overloaded{
      [&](std::string_view value) { row[i++] = std::string(value); },
      [&](Word word) { row[i++] = std::string(word.text); },
      [&](ScannedText text) { row[i++] = std::string(text.text); },
      [&](SenderValues values) {
        row[i++] = std::string(values.sender);
        row[i++] = std::string(values.jid);
      },
      [&](EmptyFields empty) { i += empty.count; }};
  for_each_chat_value(chat, field);
  for_each_message_value(m, chat, texts, field);
  return row;
}

void format_message_record(const Chat& chat, const Message& m, std::string& out) {
  MessageRecords().format(chat, m, out);
}

// Compared by value, not by address: a caller may change a Chat in place between records.
std::string_view RecordTexts::chat_fields_of(const Chat& chat) {
  if (!chat_known || chat.kind != chat_kind || chat.name != chat_name || chat.jid != chat_jid) {
    chat_fields.clear();
    bool first = true;
    for_each_chat_value(chat, [&](std::string_view value) {
      if (!first) chat_fields += ',';
      first = false;
      append_csv_field(chat_fields, value);
    });
    chat_name = chat.name;
    chat_jid = chat.jid;
    chat_kind = chat.kind;
    chat_known = true;
  }
  return chat_fields;
}

void MessageRecords::format(const Chat& chat, const Message& m, std::string& out) {
  out.clear();
  append(chat, m, out);
}

void MessageRecords::append(const Chat& chat, const Message& m, std::string& out) {
  // As many commas as the longest run of empty fields.
  static constexpr std::string_view COMMAS = ",,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,";
  static_assert(COMMAS.size() >= CSV_FIELDS.size());
  RecordBuilder record(out);
  record.put(texts_.chat_fields_of(chat));
  for_each_message_value(m, chat, texts_,
                         overloaded{[&](std::string_view value) {
                                      record.put(',');
                                      put_field(record, value);
                                    },
                                    [&](Word word) {
                                      record.put(',');
                                      record.put(word.text);
                                    },
                                    [&](ScannedText text) {
                                      record.put(',');
                                      put_field(record, text.text, text.scan);
                                    },
                                    [&](SenderValues values) {
                                      record.put(',');
                                      record.put(texts_.sender_fields_of(values.sender, values.jid));
                                    },
                                    [&](EmptyFields empty) {
                                      record.put(COMMAS.substr(0, empty.count));
                                    }});
  record.put("\r\n");
  record.flush();
}

void append_csv_field(std::string& line, std::string_view value) {
  RecordBuilder field(line);
  put_field(field, value);
  field.flush();
}

void append_csv_field(std::string& line, std::string_view value, const TextScan& scan) {
  RecordBuilder field(line);
  put_field(field, value, std::optional<TextScan>(scan));
  field.flush();
}

CsvWriter::CsvWriter(const std::filesystem::path& path)
    : path_(path), buffer_(new char[BUFFER_SIZE]) {
  // A large buffer: an export writes millions of short records.
  out_.rdbuf()->pubsetbuf(buffer_.get(), BUFFER_SIZE);
  // Made afresh with our mode first: a stream would keep a replaced file's mode, or take the
  // umask's. The export's paths are fresh temporary names, so a file in the way is rare.
  try {
    create_new_file(path, FileAccess::everyone_reads);
  } catch (const std::system_error&) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) throw;
    std::filesystem::remove(path);
    create_new_file(path, FileAccess::everyone_reads);
  }
  out_.open(path, std::ios::binary | std::ios::trunc);
  if (!out_) throw std::system_error(errno, std::generic_category(), "cannot create " + path_text(path));
  put("\xEF\xBB\xBF");
  CsvRow header;
  for (std::size_t i = 0; i < CSV_FIELDS.size(); ++i) header[i] = CSV_FIELDS[i];
  write(header);
}

CsvWriter::~CsvWriter() {
  if (out_.is_open()) out_.close();
}

void CsvWriter::format_record(const CsvRow& row, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i) out += ',';
    append_csv_field(out, row[i]);
  }
  out += "\r\n";
}

void CsvWriter::write(const CsvRow& row) {
  format_record(row, line_);
  put(line_);
}

void CsvWriter::write_record(const std::string& record) { put(record); }

void CsvWriter::put(const std::string& text) {
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out_) throw std::system_error(errno, std::generic_category(), "cannot write " + path_text(path_));
}

void CsvWriter::close() {
  if (!out_.is_open()) return;
  out_.close();
  if (out_.fail()) throw std::system_error(errno, std::generic_category(), "cannot write " + path_text(path_));
}

}  // namespace talvex
