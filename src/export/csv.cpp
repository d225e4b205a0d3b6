#include "export/csv.h"

#include <cerrno>
#include <system_error>

#include "export/numbers.h"
#include "platform/files.h"

namespace talvex {
namespace {

std::string optional_number(const std::optional<double>& value) {
  return value ? shortest_double(*value) : std::string();
}

// The characters that make a field need quotes. A plain loop: find_first_of with a set runs a
// memchr per character, which dominated the export's profile.
bool needs_quotes(std::string_view value) {
  for (char c : value) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

// Hands every value of a message's record to `field`, in the order of CSV_FIELDS; the computed
// ones are temporaries that live while `field` runs.
template <typename Field>
void for_each_value(const Chat& chat, const Message& m, Field&& field) {
  field(chat.name);
  field(chat.kind);
  field(chat.jid);
  field(m.when ? m.when->format("%Y-%m-%d %H:%M:%S") : std::string());
  field(m.from_me ? "yes" : "no");
  field(m.sender);
  field(m.sender_jid);
  field(m.kind);
  field(m.text);
  field(m.export_file);
  field(m.media_title);
  field(optional_number(m.lat));
  field(optional_number(m.lon));
  field(m.url);
  field(m.status);
  field(m.starred ? "yes" : "no");
  field(std::to_string(m.pk));
}

}  // namespace

CsvRow csv_row(const Chat& chat, const Message& m) {
  CsvRow row;
  std::size_t i = 0;
  for_each_value(chat, m, [&](std::string_view value) { row[i++] = std::string(value); });
  return row;
}

void format_message_record(const Chat& chat, const Message& m, std::string& out) {
  out.clear();
  bool first = true;
  for_each_value(chat, m, [&](std::string_view value) {
    if (!first) out += ',';
    first = false;
    append_csv_field(out, value);
  });
  out += "\r\n";
}

void append_csv_field(std::string& line, std::string_view value) {
  if (!needs_quotes(value)) {
    line.append(value);
    return;
  }
  line += '"';
  for (char c : value) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

CsvWriter::CsvWriter(const std::filesystem::path& path)
    : path_(path), buffer_(new char[kBufferSize]) {
  // A large buffer: an export writes millions of short records.
  out_.rdbuf()->pubsetbuf(buffer_.get(), kBufferSize);
  // Made afresh with our mode first: a stream would keep a replaced file's mode, or take the
  // umask's.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  create_new_file(path, FileAccess::everyone_reads);
  out_.open(path, std::ios::binary | std::ios::trunc);
  if (!out_) throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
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
  if (!out_) throw std::system_error(errno, std::generic_category(), "cannot write " + path_.string());
}

void CsvWriter::close() {
  if (!out_.is_open()) return;
  out_.close();
  if (out_.fail()) throw std::system_error(errno, std::generic_category(), "cannot write " + path_.string());
}

}  // namespace talvex
