#include "export/csv.h"

#include <cerrno>
#include <system_error>

#include "export/numbers.h"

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

}  // namespace

CsvRow csv_row(const Chat& chat, const Message& m) {
  return {chat.name,
          chat.kind,
          chat.jid,
          m.when ? m.when->format("%Y-%m-%d %H:%M:%S") : std::string(),
          m.from_me ? "yes" : "no",
          m.sender,
          m.sender_jid,
          m.kind,
          m.text,
          m.export_file,
          m.media_title,
          optional_number(m.lat),
          optional_number(m.lon),
          m.url,
          m.status,
          m.starred ? "yes" : "no",
          std::to_string(m.pk)};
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
