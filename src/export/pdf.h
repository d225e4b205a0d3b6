#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

// PDF copies of a chat's pages, printed by a Chromium-family browser run headless.

namespace talvex {

// Prints one page of an export to a PDF file. Abstract so that tests run without a browser.
class PagePrinter {
 public:
  virtual ~PagePrinter() = default;
  // Prints the page file `page` (its pictures and style sheet beside it) to the PDF file `pdf`,
  // replacing it. Throws std::runtime_error naming the page when the printing fails.
  virtual void print(const std::filesystem::path& page, const std::filesystem::path& pdf) = 0;
};

// The refusal of --format pdf on a computer without a browser that can print.
inline constexpr const char* NO_PDF_BROWSER =
    "--format pdf needs Chromium or Google Chrome; none was found.";

// The printer that runs the first installed Chromium-family browser (installed_chromium)
// headless, once a page, with a fresh profile in `profile_parent`, which must outlive it.
// Throws UserError NO_PDF_BROWSER when no such browser is installed.
std::unique_ptr<PagePrinter> chromium_printer(const Platform& platform,
                                              const std::filesystem::path& profile_parent);

// The browser's command line that prints `page` to `pdf` with the profile folder `profile`:
// headless, without the browser's own header and footer, and without its sandbox when
// `no_sandbox` (which the browser refuses to keep for the administrator).
std::vector<std::string> print_command(const std::filesystem::path& browser,
                                       const std::filesystem::path& page,
                                       const std::filesystem::path& pdf,
                                       const std::filesystem::path& profile, bool no_sandbox);

// "file:///…" for an absolute path, every byte outside letters, digits and "-._~/" (and the
// drive's colon on Windows) written as %XX, so that "#", "?" and "%" in names stay names.
std::string file_url(const std::filesystem::path& absolute);

// The pages of the chat folder `chat_dir` ("index.html" and its older parts "page-N.html") and
// the PDF that each one prints to beside it: "<folder>.pdf" for index.html and
// "<folder> page-N.pdf" for page-N.html, in the order of their names. Reads the folder.
std::vector<std::pair<std::filesystem::path, std::filesystem::path>> chat_pdfs(
    const std::filesystem::path& chat_dir);

// Called before each part is printed with its number, from 1, and the number of parts.
using PartStart = std::function<void(std::size_t part, std::size_t parts)>;

// Prints every page of chat_pdfs(chat_dir) with `printer`, calling `before_part` (when set)
// before each; throws what they throw.
void print_chat_pdfs(const std::filesystem::path& chat_dir, PagePrinter& printer,
                     const PartStart& before_part = {});

}  // namespace talvex
