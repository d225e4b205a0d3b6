#include "export/pdf.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "platform/browsers.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/output_files.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace talvex {

namespace fs = std::filesystem;

namespace {

// One page takes a second or two; a browser still busy after this has hung.
constexpr double PRINT_TIME_LIMIT = 300.0;

bool url_safe(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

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

std::string file_url(const fs::path& absolute) {
  std::string path = generic_path_text(absolute);
  // "C:/Users/…" on Windows: the drive goes after a slash of its own, its colon kept.
  std::string url = "file://";
  if (!path.starts_with("/")) url += "/";
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    const bool drive_colon = c == ':' && i == 1;
    if (url_safe(c) || drive_colon) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += HEX[c >> 4];
      url += HEX[c & 15];
    }
  }
  return url;
}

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

std::vector<std::pair<fs::path, fs::path>> chat_pdfs(const fs::path& chat_dir) {
  const std::string folder = path_text(chat_dir.filename());
  std::vector<std::pair<fs::path, fs::path>> out;
  for (const fs::directory_entry& entry : fs::directory_iterator(chat_dir)) {
    const std::string name = path_text(entry.path().filename());
    if (name == "index.html") {
      out.emplace_back(entry.path(), chat_dir / utf8_path(folder + ".pdf"));
    } else if (std::string n = part_number(name); !n.empty()) {
      out.emplace_back(entry.path(), chat_dir / utf8_path(folder + " page-" + n + ".pdf"));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

void print_chat_pdfs(const fs::path& chat_dir, PagePrinter& printer, const PartStart& before_part) {
  const std::vector<std::pair<fs::path, fs::path>> parts = chat_pdfs(chat_dir);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (before_part) before_part(i + 1, parts.size());
    printer.print(parts[i].first, parts[i].second);
  }
}

}  // namespace talvex
