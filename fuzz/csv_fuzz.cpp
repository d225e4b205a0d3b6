// The CSV record counter that the window uses to report an export's size, and the CSV writer:
// the counter agrees with a plain byte-by-byte reading on any file, also where a record spans
// the counter's buffer boundary; records written from arbitrary fields read back as UTF-8
// without NUL, none starting a formula, each the same field (or it behind a "'") when it was
// UTF-8 without NUL, and count as written.
//
// Input: a mode byte, then the file's bytes. Mode bits 0 and 3 together put the bytes behind
// almost a buffer's worth of filler (the last byte chooses how much less), which is slow and so
// kept to a few runs; bit 1 writes a byte-order mark first; bit 2 instead splits the bytes into
// fields (0x1F) and records (0x1E) for the writer.

#include <fuzzer/FuzzedDataProvider.h>

#include "export/csv.h"
#include "fuzz_support.h"
#include "window/app.h"

namespace talvex::fuzz {
namespace {

constexpr std::size_t COUNTER_BUFFER = 1 << 20;

// Records end at a line feed, or a carriage return that no line feed follows, outside quotes;
// a last record without a line end counts too.
std::int64_t reference_count(std::string_view text) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.remove_prefix(3);
  std::int64_t records = 0;
  bool quoted = false, open = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      quoted = c != '"';
    } else if (c == '"') {
      quoted = open = true;
    } else if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      ++records;
      open = false;
    } else if (c != '\r') {
      open = true;
    }
  }
  return records + (open || quoted ? 1 : 0);
}

// Reads back what CsvWriter wrote: the byte-order mark, then records of fields.
std::vector<std::vector<std::string>> parse(std::string_view text) {
  check(text.rfind("\xEF\xBB\xBF", 0) == 0, "the CSV file lacks its byte-order mark");
  std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
  for (std::size_t i = 3; i < text.size(); ++i) {
    std::string& field = records.back().back();
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size(); ++i) {
        if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else if (text[i] == '"') {
          break;
        } else {
          field += text[i];
        }
      }
    } else if (c == ',') {
      records.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      records.emplace_back(1);
    } else {
      field += c;
    }
  }
  check(records.back().size() == 1 && records.back().front().empty(),
        "the CSV file does not end with a line end");
  records.pop_back();
  return records;
}

// A sign, digits, point and exponent letters only: the one kind of field that may begin with a
// formula's first character.
bool looks_numeric(std::string_view field) {
  return field.find_first_not_of("+-.0123456789eE") == std::string_view::npos;
}

void check_field(const std::string& written, const std::string& read) {
  check(is_valid_utf8(read) && read.find('\0') == std::string::npos,
        "a field that is not UTF-8 without NUL", written);
  check(read.empty() || std::string_view("=+-@\t\r").find(read[0]) == std::string_view::npos ||
            looks_numeric(read),
        "a field that a spreadsheet takes for a formula", written);
  if (is_valid_utf8(written) && written.find('\0') == std::string::npos)
    check(read == written || read == "'" + written, "a field did not read back", written);
}

void check_counter(std::uint8_t mode, FuzzedDataProvider& in) {
  std::string file = mode & 2 ? "\xEF\xBB\xBF" : "";
  if ((mode & 9) == 9)
    file.append(COUNTER_BUFFER - in.ConsumeIntegralInRange<std::size_t>(0, 64), 'x');
  file += in.ConsumeRemainingBytesAsString();
  const fs::path path = scratch_folder() / "all_messages.csv";
  write_bytes(path, file);
  check(count_csv_records(path) == reference_count(file), "the record count is wrong");
}

void check_writer(FuzzedDataProvider& in) {
  std::vector<CsvRow> rows(1);
  std::size_t column = 0;
  for (const char c : in.ConsumeRemainingBytesAsString()) {
    if (c == '\x1E') {
      rows.emplace_back();
      column = 0;
    } else if (c == '\x1F') {
      column = (column + 1) % CSV_FIELDS.size();
    } else {
      rows.back()[column] += c;
    }
  }
  const fs::path path = scratch_folder() / "messages.csv";
  {
    CsvWriter writer(path);
    std::string record;
    for (const CsvRow& row : rows) {
      CsvWriter::format_record(row, record);
      writer.write_record(record);
    }
    writer.close();
  }
  const std::string text = *read_file(path);
  const auto records = parse(text);
  check(records.size() == rows.size() + 1, "the CSV file holds another number of records");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    check(records[r + 1].size() == CSV_FIELDS.size(), "a record with another number of fields");
    for (std::size_t f = 0; f < CSV_FIELDS.size(); ++f) check_field(rows[r][f], records[r + 1][f]);
  }
  check(count_csv_records(path) == static_cast<std::int64_t>(rows.size()) + 1,
        "the counter miscounts what the writer wrote");
}

}  // namespace
}  // namespace talvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvex;
  if (size == 0) return 0;
  FuzzedDataProvider in(data + 1, size - 1);
  if (data[0] & 4) {
    fuzz::check_writer(in);
  } else {
    fuzz::check_counter(data[0], in);
  }
  return 0;
}
