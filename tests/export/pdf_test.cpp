#include "export/pdf.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <variant>

#include "export/export.h"
#include "opening/open_source.h"
#include "platform/browsers.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "reading/reader.h"
#include "support/ios_schema_builder.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(FileUrl, EscapesEveryByteThatWouldChangeTheAddress) {
  struct Case {
    std::string path, url;
  } cases[] = {
      {"/tmp/out/index.html", "file:///tmp/out/index.html"},
      {"/tmp/a b/#1?x%/index.html", "file:///tmp/a%20b/%231%3Fx%25/index.html"},
      {"/tmp/\xd8\xb3/i.html", "file:///tmp/%D8%B3/i.html"},
      {"C:/Users/Sam/i.html", "file:///C:/Users/Sam/i.html"},
      {"/tmp/a:b/i.html", "file:///tmp/a%3Ab/i.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_url(utf8_path(c.path)), c.url) << c.path;
}

TEST(PrintCommand, IsAnArgumentListWithTheSandboxDroppedOnlyWhenAsked) {
  const std::vector<std::string> plain =
      print_command("/usr/bin/chromium", "/e/chats/Sam/index.html", "/e/chats/Sam/Sam.pdf",
                    "/w/profile", false);
  ASSERT_GE(plain.size(), 4u);
  EXPECT_EQ(plain.front(), "/usr/bin/chromium");
  EXPECT_EQ(plain.back(), "file:///e/chats/Sam/index.html");
  for (const char* flag : {"--headless", "--no-pdf-header-footer", "--print-to-pdf=/e/chats/Sam/Sam.pdf",
                           "--user-data-dir=/w/profile"}) {
    EXPECT_EQ(std::count(plain.begin(), plain.end(), flag), 1) << flag;
  }
  EXPECT_EQ(std::count(plain.begin(), plain.end(), "--no-sandbox"), 0);
  std::vector<std::string> root =
      print_command("/usr/bin/chromium", "/e/i.html", "/e/i.pdf", "/w/profile", true);
  EXPECT_EQ(std::count(root.begin(), root.end(), "--no-sandbox"), 1);
  root.erase(std::find(root.begin(), root.end(), "--no-sandbox"));
  EXPECT_EQ(root, print_command("/usr/bin/chromium", "/e/i.html", "/e/i.pdf", "/w/profile", false));
}

TEST(ChatPdfs, PrintsEveryPartOfAChatBesideItAndNothingElse) {
  TempDir dir;
  const fs::path chat = dir / "Book club";
  for (const char* name : {"index.html", "page-1.html", "page-12.html", "page-x.html",
                           "page-.html", "notes.html", "media/index.html"}) {
    testing::write_text(chat / name, "<html></html>");
  }
  const std::vector<std::pair<fs::path, fs::path>> expected = {
      {chat / "index.html", chat / "Book club.pdf"},
      {chat / "page-1.html", chat / "Book club page-1.pdf"},
      {chat / "page-12.html", chat / "Book club page-12.pdf"},
  };
  EXPECT_EQ(chat_pdfs(chat), expected);
}

TEST(ChromiumPrinter, WithoutABrowserIsAClearErrorAndNotASilentSuccess) {
  TempDir dir;
  fs::create_directories(dir / "bin");
  Platform p;
  p.system = System::other;
  p.home = dir.path();
  p.environment = {{"PATH", (dir / "bin").string()}};
  try {
    chromium_printer(p, dir.path());
    FAIL() << "a printer without a browser";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "--format pdf needs Chromium or Google Chrome; none was found.");
    EXPECT_EQ(e.phrase().key, "no_pdf_browser");
  }
}

// Records what it is asked to print, after checking that the page is whole by then.
class FakePrinter : public PagePrinter {
 public:
  void print(const fs::path& page, const fs::path& pdf) override {
    const std::string html = testing::read_text(page);
    if (html.find("</html>") == std::string::npos) throw std::runtime_error("page not whole");
    if (fail_on && page.parent_path().filename() == *fail_on)
      throw std::runtime_error("the printer jammed on " + page.string());
    printed.emplace_back(page, pdf);
    if (log) log->push_back("print " + path_text(pdf.filename()));
    testing::write_text(pdf, "%PDF-1.4 fake");
  }
  std::vector<std::pair<fs::path, fs::path>> printed;
  std::optional<std::string> fail_on;
  std::vector<std::string>* log = nullptr;  // when set, each print is written into it
};

class PdfExport : public ::testing::Test {
 protected:
  PdfExport() {
    testing::IosStoreBuilder store(dir_ / "src" / "ChatStorage.sqlite");
    auto sam = store.add_chat({{"ZCONTACTJID", "1@s.whatsapp.net"}, {"ZPARTNERNAME", "Sam"},
                               {"ZLASTMESSAGEDATE", 7e8 + 9 * 86400}});
    auto team = store.add_chat({{"ZCONTACTJID", "2@s.whatsapp.net"}, {"ZPARTNERNAME", "Team"},
                                {"ZLASTMESSAGEDATE", 7e8}});
    // Sam's messages lie on three days, two a page: three parts.
    for (int day = 0; day < 3; ++day) {
      store.add_message({{"ZCHATSESSION", sam}, {"ZMESSAGEDATE", 7e8 + day * 86400},
                         {"ZTEXT", "day " + std::to_string(day)}});
    }
    store.add_message({{"ZCHATSESSION", team}, {"ZMESSAGEDATE", 7e8}, {"ZTEXT", "hi"}});
    store.finish();
    Source source;
    source.kind = SourceKind::db;
    source.path = dir_ / "src" / "ChatStorage.sqlite";
    data_.emplace(open_source(source, std::nullopt, dir_ / "work", {}));
    reader_ = open_reader(*data_);
    chats_ = reader_->chats();
  }

  fs::path run(PagePrinter& printer, bool html = true, std::size_t jobs = 1,
               const Progress& progress = {}) {
    ExportOptions opts;
    opts.out_dir = dir_ / "out";
    opts.page_messages = 1;
    opts.html = html;
    opts.timezone = "UTC";
    opts.printer = &printer;
    opts.jobs = jobs;
    return export_chats(*reader_, chats_, opts, "Test", progress);
  }

  TempDir dir_;
  std::optional<WhatsAppData> data_;
  std::unique_ptr<ChatReader> reader_;
  std::vector<Chat> chats_;
};

TEST_F(PdfExport, EveryPartOfEveryChatIsPrintedOnceItsPagesAreWritten) {
  FakePrinter printer;
  const fs::path root = run(printer);
  const fs::path sam = root / "chats" / "Sam";
  const fs::path team = root / "chats" / "Team";
  const std::vector<std::pair<fs::path, fs::path>> expected = {
      {sam / "index.html", sam / "Sam.pdf"},
      {sam / "page-1.html", sam / "Sam page-1.pdf"},
      {sam / "page-2.html", sam / "Sam page-2.pdf"},
      {team / "index.html", team / "Team.pdf"},
  };
  EXPECT_EQ(printer.printed, expected);
  for (const auto& [page, pdf] : expected) EXPECT_TRUE(is_file(pdf)) << pdf;
}

// Printing takes far longer than writing: each part is reported as it goes to the printer, on
// the caller's thread, with the chat's share of the fraction divided among its parts.
TEST_F(PdfExport, EachPrintedPartIsReportedBeforeItIsPrinted) {
  for (std::size_t jobs : {1, 2}) {
    fs::remove_all(dir_ / "out");
    std::vector<std::string> log;
    std::vector<double> fractions;
    FakePrinter printer;
    printer.log = &log;
    const std::thread::id caller = std::this_thread::get_id();
    run(printer, true, jobs, [&](const Phrase& message, std::optional<double> fraction) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      ASSERT_TRUE(fraction) << message.text;
      fractions.push_back(*fraction);
      std::string line = message.text;
      if (message.key == PRINTING_PDF) {
        for (const auto& [name, value] : message.values) {
          const auto* text = std::get_if<std::string>(&value);
          line += " " + name + "=" + (text ? *text : std::to_string(std::get<std::int64_t>(value)));
        }
      }
      log.push_back(line);
    });
    const std::vector<std::string> expected = {
        "[1/2] Sam",
        "PDF: chat 1 of 2, part 1 of 3 n=1 of=2 chat=Sam part=1 parts=3",
        "print Sam.pdf",
        "PDF: chat 1 of 2, part 2 of 3 n=1 of=2 chat=Sam part=2 parts=3",
        "print Sam page-1.pdf",
        "PDF: chat 1 of 2, part 3 of 3 n=1 of=2 chat=Sam part=3 parts=3",
        "print Sam page-2.pdf",
        "[2/2] Team",
        "PDF: chat 2 of 2, part 1 of 1 n=2 of=2 chat=Team part=1 parts=1",
        "print Team.pdf",
        "Done: 2 chats, 4 messages, 0 media files.",
    };
    EXPECT_EQ(log, expected) << jobs << " jobs";
    // Sam's three messages of four: a quarter of the run for each of its parts.
    EXPECT_EQ(fractions, (std::vector<double>{0, 0, 0.25, 0.5, 0.75, 0.75, 1})) << jobs << " jobs";
  }
}

TEST_F(PdfExport, APrinterThatFailsLeavesTheExportMarkedIncomplete) {
  FakePrinter printer;
  printer.fail_on = "Team";
  std::string error;
  try {
    run(printer);
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  EXPECT_NE(error.find("the printer jammed on"), std::string::npos) << error;
  std::vector<fs::path> folders(fs::directory_iterator(dir_ / "out"), fs::directory_iterator{});
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(folders[0].filename().string().ends_with(" (incomplete)"));
  EXPECT_TRUE(is_file(folders[0] / INCOMPLETE_NOTE));
}

TEST_F(PdfExport, WithoutPagesNothingIsPrinted) {
  FakePrinter printer;
  run(printer, false);
  EXPECT_TRUE(printer.printed.empty());
}

// The browser of this computer, when it has one: a real PDF with pages.
TEST_F(PdfExport, TheInstalledChromiumPrintsARealPdf) {
  const Platform here = current_platform();
  if (!installed_chromium(here)) GTEST_SKIP() << "no Chromium-family browser on this computer";
  std::unique_ptr<PagePrinter> printer = chromium_printer(here, dir_ / "work");
  const fs::path root = run(*printer);
  const fs::path pdf = root / "chats" / "Team" / "Team.pdf";
  const std::string bytes = testing::read_text(pdf);
  EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u);
  EXPECT_TRUE(is_file(root / "chats" / "Sam" / "Sam page-2.pdf"));
  if (!is_file("/usr/bin/pdfinfo")) GTEST_SKIP() << "no pdfinfo to count the pages";
  const fs::path info = dir_ / "info.txt";
  ASSERT_EQ(run_and_wait({"/bin/sh", "-c", "/usr/bin/pdfinfo \"$0\" > \"$1\"", pdf.string(),
                          info.string()},
                         60),
            0);
  const std::string text = testing::read_text(info);
  const std::size_t at = text.find("Pages:");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_GE(std::stoi(text.substr(at + 6)), 1) << text;
}

}  // namespace
}  // namespace talvex
