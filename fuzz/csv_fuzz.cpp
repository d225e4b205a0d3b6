// The CSV writer: records written from arbitrary fields read back as UTF-8 without NUL, none
// starting a formula, each the same field (or it behind a "'") when it was UTF-8 without NUL,
// and as many as were written.
//
// Input: a mode byte (kept so that the seeds of earlier runs still parse), then bytes split into
// fields (0x1F) and records (0x1E) for the writer.

#include <fuzzer/FuzzedDataProvider.h>

#include "export/csv.h"
#include "fuzz_support.h"
#include "platform/files.h"

namespace talvex::fuzz {
namespace {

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
}

}  // namespace
}  // namespace talvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvex;
  if (size == 0) return 0;
  FuzzedDataProvider in(data + 1, size - 1);
  fuzz::check_writer(in);
  return 0;
}
