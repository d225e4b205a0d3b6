#pragma once

#include <string>
#include <vector>

namespace talvex::testing {

// Reads back a CSV file of the spreadsheet dialect (optional byte-order mark, CR LF records,
// quoted fields with doubled quotes) into records of fields. Fails the test on malformed input,
// on bytes that are not UTF-8 and on NUL bytes.
std::vector<std::vector<std::string>> parse_csv(const std::string& text);

}  // namespace talvex::testing
