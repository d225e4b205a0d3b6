#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace talvex::testing {

namespace fs = std::filesystem;

// Writes a small PDF of one page for each of `page_texts` (printable ASCII without
// parentheses, backslashes, "/" or "#"), each page's content showing its text and a named
// destination (the text, spaces as "_") leading to it, creating parent folders. Throws what qpdf
// throws.
void write_test_pdf(const fs::path& file, const std::vector<std::string>& page_texts);

// The texts that the pages of `file` show, in page order: each page's strings, joined, as
// write_test_pdf writes them. Throws what qpdf throws for a file that is not a readable PDF.
std::vector<std::string> pdf_page_texts(const fs::path& file);

// The named destinations of `file` (its catalogue's dictionary of them) and the number, from 1,
// of the page each leads to (0 for none). Throws what qpdf throws.
std::map<std::string, std::size_t> pdf_destinations(const fs::path& file);

// The number of pages of `file`. Throws what qpdf throws for a file that is not a readable PDF.
std::size_t pdf_page_count(const fs::path& file);

}  // namespace talvex::testing
