#include "export/pdf.h"

#include <algorithm>
#include <deque>
#include <new>
#include <fstream>
#include <stdexcept>

#include <qpdf/ClosedFileInputSource.hh>
#include <qpdf/FileInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "platform/browsers.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/output_files.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/text.h"

namespace talvex {

namespace fs = std::filesystem;

namespace {

// One page takes a second or two; a browser still busy after this has hung.
constexpr double PRINT_TIME_LIMIT = 300.0;

// "page-12.html" gives "12"; anything else gives the empty text.
std::string part_number(const std::string& name) {
  constexpr std::string_view PREFIX = "page-", SUFFIX = ".html";
  if (name.size() <= PREFIX.size() + SUFFIX.size() || !name.starts_with(PREFIX) ||
      !name.ends_with(SUFFIX)) {
    return "";
  }
  std::string digits = name.substr(PREFIX.size(), name.size() - PREFIX.size() - SUFFIX.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return "";
  return digits;
}

bool starts_as_pdf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[5] = {};
  return in.read(head, sizeof head) && std::string_view(head, sizeof head) == "%PDF-";
}

// A part's file as qpdf reads it: kept open, or, for more parts than PDF_PARTS_KEPT_OPEN, opened
// again for every read, several times slower but within the handles a process may hold.
std::shared_ptr<InputSource> part_source(const fs::path& part, std::size_t parts) {
  const std::string name = path_text(part);
  if (parts > PDF_PARTS_KEPT_OPEN) return std::make_shared<ClosedFileInputSource>(name.c_str());
  auto file = std::make_shared<FileInputSource>();
  file->setFilename(name.c_str());
  return file;
}

// The named places of a part (its days, its messages) keep their names in the joined file, so that
// a link inside one part still leads there; its pages must be in `into` already. The browser
// writes them as the catalogue's dictionary of names.
void copy_destinations(QPDF& from, QPDF& into) {
  QPDFObjectHandle names = from.getRoot().getKey("/Dests");
  if (!names.isDictionary()) return;
  QPDFObjectHandle joined = into.getRoot().getKey("/Dests");
  if (!joined.isDictionary()) {
    joined = into.makeIndirectObject(QPDFObjectHandle::newDictionary());
    into.getRoot().replaceKey("/Dests", joined);
  }
  for (auto& [name, place] : names.ditems()) {
    // Only an indirect object can be copied, and a copy maps its page to the page copied before.
    if (!joined.hasKey(name))
      joined.replaceKey(name, into.copyForeignObject(from.makeIndirectObject(place)));
  }
}

// The parts' logical structure (their tags for screen readers) is not joined, so the marks that
// point into it go: a reader would follow them into nothing.
void drop_structure_marks(QPDFPageDocumentHelper& pages) {
  for (QPDFPageObjectHelper& page : pages.getAllPages()) {
    QPDFObjectHandle object = page.getObjectHandle();
    object.removeKey("/StructParents");
    QPDFObjectHandle annotations = object.getKey("/Annots");
    if (!annotations.isArray()) continue;
    for (QPDFObjectHandle annotation : annotations.aitems()) {
      if (annotation.isDictionary()) annotation.removeKey("/StructParent");
    }
  }
}

class ChromiumPrinter : public PagePrinter {
 public:
  ChromiumPrinter(fs::path browser, fs::path profile)
      : browser_(std::move(browser)), profile_(std::move(profile)) {}

  void print(const fs::path& page, const fs::path& pdf) override {
    PartialPath partial(pdf);
    const std::optional<int> status = run_and_wait(
        print_command(browser_, fs::absolute(page), fs::absolute(partial.path()), profile_,
                      is_superuser()),
        PRINT_TIME_LIMIT);
    if (status != 0 || !starts_as_pdf(partial.path())) {
      throw std::runtime_error(path_text(browser_.filename()) + " could not print " +
                               path_text(page) + " to PDF" +
                               (status ? " (exit status " + std::to_string(*status) + ")" : "") +
                               ".");
    }
    partial.commit();
  }

 private:
  fs::path browser_;
  fs::path profile_;
};

}  // namespace

std::string file_url(const fs::path& absolute) { return file_url_of(generic_path_text(absolute)); }

std::vector<std::string> print_command(const fs::path& browser, const fs::path& page,
                                       const fs::path& pdf, const fs::path& profile,
                                       bool no_sandbox) {
  std::vector<std::string> command = {path_text(browser),
                                      "--headless",
                                      "--disable-gpu",
                                      "--no-first-run",
                                      "--no-default-browser-check",
                                      "--disable-extensions",
                                      "--disable-background-networking",
                                      "--disable-sync",
                                      "--user-data-dir=" + path_text(profile),
                                      "--no-pdf-header-footer",
                                      "--print-to-pdf=" + path_text(pdf)};
  if (no_sandbox) command.insert(command.begin() + 1, "--no-sandbox");
  command.push_back(file_url(page));
  return command;
}

std::unique_ptr<PagePrinter> chromium_printer(const Platform& platform,
                                              const fs::path& profile_parent) {
  std::optional<fs::path> browser = installed_chromium(platform);
  if (!browser) throw UserError(keyed("no_pdf_browser", NO_PDF_BROWSER));
  return std::make_unique<ChromiumPrinter>(*browser, profile_parent / "pdf-browser-profile");
}

std::vector<fs::path> chat_parts(const fs::path& chat_dir) {
  std::vector<std::pair<unsigned long long, fs::path>> older;
  std::optional<fs::path> newest;
  for (const fs::directory_entry& entry : fs::directory_iterator(chat_dir)) {
    const std::string name = path_text(entry.path().filename());
    if (name == "index.html") {
      newest = entry.path();
    } else if (std::string n = part_number(name); !n.empty() && n.size() < 19) {
      older.emplace_back(std::stoull(n), entry.path());
    }
  }
  std::sort(older.begin(), older.end());
  std::vector<fs::path> out;
  for (auto& [number, page] : older) out.push_back(std::move(page));
  if (newest) out.push_back(std::move(*newest));
  return out;
}

fs::path chat_pdf(const fs::path& chat_dir) {
  return chat_dir / utf8_path(path_text(chat_dir.filename()) + ".pdf");
}

void join_pdfs(const std::vector<fs::path>& parts, const fs::path& out) {
  // The parts are read again when the joined file is written, so they outlive it.
  std::deque<QPDF> read;
  QPDF joined;
  joined.setSuppressWarnings(true);
  joined.emptyPDF();
  QPDFPageDocumentHelper pages(joined);
  std::string version = joined.getPDFVersion();
  for (const fs::path& part : parts) {
    QPDF& source = read.emplace_back();
    try {
      source.setSuppressWarnings(true);
      source.setAttemptRecovery(false);
      source.processInputSource(part_source(part, parts.size()));
      for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(source).getAllPages())
        pages.addPage(page, false);
      copy_destinations(source, joined);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      throw std::runtime_error(path_text(part) + " is not a readable PDF (" + e.what() + ").");
    }
    version = std::max(version, source.getPDFVersion());
  }
  drop_structure_marks(pages);
  PartialPath partial(out);
  try {
    QPDFWriter writer(joined, path_text(partial.path()).c_str());
    writer.setMinimumPDFVersion(version);
    writer.setDeterministicID(true);
    writer.write();
  } catch (const std::exception& e) {
    throw std::runtime_error("Cannot write " + path_text(out) + " (" + e.what() + ").");
  }
  partial.commit();
}

void print_chat_pdf(const fs::path& chat_dir, PagePrinter& printer, const fs::path& scratch,
                    const PartStart& before_part) {
  const std::vector<fs::path> parts = chat_parts(chat_dir);
  const fs::path pdf = chat_pdf(chat_dir);
  if (parts.empty()) return;
  if (parts.size() == 1) {
    if (before_part) before_part(1, 1);
    printer.print(parts.front(), pdf);
    return;
  }
  std::deque<PartialPath> printed;
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (before_part) before_part(i + 1, parts.size());
    files.push_back(printed.emplace_back(scratch / ("part-" + std::to_string(i + 1) + ".pdf")).path());
    printer.print(parts[i], files.back());
  }
  try {
    join_pdfs(files, pdf);
  } catch (const std::system_error&) {
    throw;
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("The parts of " + path_text(pdf) + " could not be joined: " +
                             e.what());
  }
}

}  // namespace talvex
