#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace talvex::testing {

namespace fs = std::filesystem;

// Writes a small PDF of one page for each of `page_texts` (printable ASCII without
// parentheses or backslashes), each page's content showing its text, creating parent folders.
// Throws what qpdf throws.
void write_test_pdf(const fs::path& file, const std::vector<std::string>& page_texts);

// The texts that the pages of `file` show, in page order: each page's strings, joined, as
// write_test_pdf writes them. Throws what qpdf throws for a file that is not a readable PDF.
std::vector<std::string> pdf_page_texts(const fs::path& file);

// The number of pages of `file`. Throws what qpdf throws for a file that is not a readable PDF.
std::size_t pdf_page_count(const fs::path& file);

}  // namespace talvex::testing
