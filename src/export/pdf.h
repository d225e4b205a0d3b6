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

// The pages of the chat folder `chat_dir` in reading order, oldest first: its older parts
// "page-1.html", "page-2.html", ... by their numbers, then "index.html", the newest. Reads the
// folder.
std::vector<std::filesystem::path> chat_parts(const std::filesystem::path& chat_dir);

// The one PDF of the chat folder `chat_dir`: "<folder>.pdf" inside it.
std::filesystem::path chat_pdf(const std::filesystem::path& chat_dir);

// join_pdfs keeps up to this many parts open while it joins them; more are opened for each read,
// since a process may hold only so many files open (Windows' C library 512).
inline constexpr std::size_t PDF_PARTS_KEPT_OPEN = 200;

// Writes the pages of the PDF files `parts`, in their order, into one PDF file `out`, through a
// partial file that takes the name `out` only once it is whole. The parts' links and outlines
// to one another are not joined up. Throws std::runtime_error naming the part that is not a
// readable PDF, and std::runtime_error or std::system_error naming `out` when it cannot be
// written; either way nothing is left at `out` or beside it.
void join_pdfs(const std::vector<std::filesystem::path>& parts, const std::filesystem::path& out);

// Called before each part is printed with its number, from 1, and the number of parts.
using PartStart = std::function<void(std::size_t part, std::size_t parts)>;

// Prints the pages of chat_parts(chat_dir) with `printer` into the one file chat_pdf(chat_dir),
// calling `before_part` (when set) before each. A chat of one part is printed straight to it;
// the parts of a longer one are printed into the existing folder `scratch` and joined
// (join_pdfs), and are deleted on every way out. Throws what they throw, a joining error with
// the chat's PDF named.
void print_chat_pdf(const std::filesystem::path& chat_dir, PagePrinter& printer,
                    const std::filesystem::path& scratch, const PartStart& before_part = {});

}  // namespace talvex
