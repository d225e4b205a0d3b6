/*
 * Checks how a chat's HTML pages become one PDF, from the browser's argument list, through the
 * order of a chat's parts and the joining of their PDFs, to whole exports. The export tests share
 * a fixture that opens a store of two chats once; its run() exports them with whatever printer a
 * test passes in. Most pass a fake one that writes a single sheet bearing the page's name, so the
 * text of the joined PDF shows which pages were printed and in what order. The last test prints
 * with a real browser and skips itself where none is installed.
 */
#include "export/pdf.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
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
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(PrintCommand, IsAnArgumentListWithTheSandboxDroppedOnlyWhenAsked) {
  const std::vector<std::string> plain =
      print_command("/usr/bin/chromium", "/e/chats/Sam/index.html", "/e/chats/Sam/Sam.pdf",
                    "/w/profile", false);
  // Ends the test here if the list is too short, before front() and back() are called on it.
  ASSERT_GE(plain.size(), 4u);
  EXPECT_EQ(plain.front(), "/usr/bin/chromium");
  EXPECT_EQ(plain.back(), "file:///e/chats/Sam/index.html");
  // Counted wherever they stand, so the order of the flags is free but a missing or doubled one
  // fails.
  for (const char* flag : {"--headless", "--no-pdf-header-footer", "--print-to-pdf=/e/chats/Sam/Sam.pdf",
                           "--user-data-dir=/w/profile"}) {
    EXPECT_EQ(std::count(plain.begin(), plain.end(), flag), 1) << flag;
  }
  EXPECT_EQ(std::count(plain.begin(), plain.end(), "--no-sandbox"), 0);
  std::vector<std::string> root =
      print_command("/usr/bin/chromium", "/e/i.html", "/e/i.pdf", "/w/profile", true);
  EXPECT_EQ(std::count(root.begin(), root.end(), "--no-sandbox"), 1);
  // With its one --no-sandbox taken out, the list must equal the one made without it, so that flag
  // is the only difference and the other arguments keep their order.
  root.erase(std::find(root.begin(), root.end(), "--no-sandbox"));
  EXPECT_EQ(root, print_command("/usr/bin/chromium", "/e/i.html", "/e/i.pdf", "/w/profile", false));
}

TEST(ChatParts, AreThePagesOfTheChatOldestFirstAndNothingElse) {
  TempDir dir;
  const fs::path chat = dir / "Book club";
  // Sorted as text, page-10 would come before page-2; the expected order needs the numbers
  // compared as numbers. index.html has no number and comes last, as the newest part. The names
  // without a number after "page-", the unrelated page and the index.html one folder down must all
  // be left out.
  for (const char* name : {"index.html", "page-10.html", "page-1.html", "page-2.html",
                           "page-x.html", "page-.html", "notes.html", "media/index.html"}) {
    testing::write_text(chat / name, "<html></html>");
  }
  const std::vector<fs::path> expected = {chat / "page-1.html", chat / "page-2.html",
                                          chat / "page-10.html", chat / "index.html"};
  EXPECT_EQ(chat_parts(chat), expected);
  EXPECT_EQ(chat_pdf(chat), chat / "Book club.pdf");
}

// The names of the files in `folder` and below it, relative to it.
std::set<std::string> files_in(const fs::path& folder) {
  std::set<std::string> names;
  // A folder that was never made counts as empty, so a test can expect no files without knowing
  // whether the export got as far as making it.
  if (!fs::exists(folder)) return names;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      names.insert(generic_path_text(entry.path().lexically_relative(folder)));
  }
  return names;
}

// Three parts of one and three sheets, and more parts than are kept open at once.
TEST(JoinPdfs, WritesEveryPageOfEveryPartInTheirOrder) {
  for (const std::size_t count : {std::size_t{3}, PDF_PARTS_KEPT_OPEN + 1}) {
    TempDir dir;
    std::vector<std::vector<std::string>> parts;
    std::vector<fs::path> files;
    std::vector<std::string> all;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string part = "part " + std::to_string(i + 1);
      parts.push_back({part + " sheet 1"});
      // Only the second part gets three sheets. With three parts that makes 1 + 3 + 1 = 5 sheets,
      // so a join that took just the first sheet of each part, or swapped parts, gives another
      // list of texts.
      if (i == 1) parts.back().insert(parts.back().end(), {part + " sheet 2", part + " sheet 3"});
      files.push_back(dir / utf8_path("parts \xc3\xbc") / ("p" + std::to_string(i) + ".pdf"));
      testing::write_test_pdf(files.back(), parts.back());
      all.insert(all.end(), parts.back().begin(), parts.back().end());
    }
    // Names beyond ASCII reach the library as UTF-8, which Windows' file calls do not take.
    const std::string name = "Book club \xd9\x86\xd8\xa7\xd8\xaf\xd9\x8a.pdf";
    const fs::path out = dir / "out" / utf8_path(name);
    fs::create_directories(out.parent_path());
    join_pdfs(files, out);
    EXPECT_EQ(testing::pdf_page_texts(out), all) << count << " parts";
    // Each part's named places lead to its own sheets in the joined file.
    std::map<std::string, std::size_t> places;
    // Builds the expected places from the sheet texts: "part 2 sheet 1" is at index 1 of all, so
    // "/part_2_sheet_1" must lead to page 2, counted from 1 in the joined file and not in its own
    // part.
    for (std::size_t page = 0; page < all.size(); ++page)
      places["/" + std::regex_replace(all[page], std::regex(" "), "_")] = page + 1;
    EXPECT_EQ(testing::pdf_destinations(out), places) << count << " parts";
    // Exactly the joined file: a temporary file left beside it would fail here.
    EXPECT_EQ(files_in(dir / "out"), std::set<std::string>{name});
    // The parts are only read.
    EXPECT_EQ(testing::pdf_page_texts(files[1]), parts[1]);
  }
}

TEST(JoinPdfs, APartThatIsNoReadablePdfIsNamedAndLeavesNothingBehind) {
  TempDir dir;
  const fs::path good = dir / "parts" / "good.pdf";
  testing::write_test_pdf(good, {"fine"});
  // Half of a real PDF starts like a good one but lacks its end, where a PDF keeps the table that
  // locates its objects.
  const std::string whole = testing::read_text(good);
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"text.pdf", "not a PDF at all"},
      {"fake.pdf", "%PDF-1.4 fake"},
      {"empty.pdf", ""},
      {"cut.pdf", whole.substr(0, whole.size() / 2)},
      {"missing.pdf", ""},
  };
  for (const auto& [name, bytes] : bad) {
    const fs::path part = dir / "parts" / name;
    // The empty bytes listed for missing.pdf are not written, so this case differs from empty.pdf,
    // which exists with no content.
    if (name != "missing.pdf") testing::write_text(part, bytes);
    const fs::path out = dir / "out" / "Chat.pdf";
    fs::create_directories(out.parent_path());
    std::string error;
    try {
      // The bad part stands between good ones, so the join meets it after a part it can read, and
      // the error has to tell the two apart.
      join_pdfs({good, part, good}, out);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    // If join_pdfs did not throw, error is still empty and this fails as well.
    EXPECT_NE(error.find(path_text(part)), std::string::npos) << name << ": " << error;
    EXPECT_EQ(files_in(dir / "out"), std::set<std::string>{}) << name;
  }
}

TEST(ChromiumPrinter, WithoutABrowserIsAClearErrorAndNotASilentSuccess) {
  TempDir dir;
  fs::create_directories(dir / "bin");
  // The platform is described by hand, with an empty folder as its whole PATH, instead of being
  // taken from current_platform().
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

// Records what it is asked to print, after checking that the page is whole by then, and prints
// one sheet naming the page ("Sam/page-1.html").
class FakePrinter : public PagePrinter {
 public:
  void print(const fs::path& page, const fs::path& pdf) override {
    const std::string html = testing::read_text(page);
    if (html.find("</html>") == std::string::npos) throw std::runtime_error("page not whole");
    const std::string name =
        path_text(page.parent_path().filename()) + "/" + path_text(page.filename());
    // An unset fail_on equals no name, so by default nothing fails. The throw comes before the
    // page is recorded and before its PDF is written, so a failed page leaves no trace of its own.
    if (fail_on == name) throw std::runtime_error("the printer jammed on " + page.string());
    printed.push_back(name);
    if (log) log->push_back("print " + name);
    testing::write_test_pdf(pdf, {name});
    // Runs once the PDF exists, so what the hook changes is first seen between this part and the
    // next.
    if (after_print) after_print();
  }
  // Pages printed successfully, in order. No lock guards it: this relies on the export printing on
  // the caller's thread, however many jobs it has.
  std::vector<std::string> printed;
  std::optional<std::string> fail_on;  // the page, as printed names it, that fails
  std::vector<std::string>* log = nullptr;  // when set, each print is written into it
  std::function<void()> after_print;
};

class PdfExport : public ::testing::Test {
 protected:
  PdfExport() {
    testing::IosStoreBuilder store(dir_ / "src" / "ChatStorage.sqlite");
    // Sam's last message date is nine days after Team's, which puts Sam first in chats_ and in
    // every expected order below.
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

  // Exports both chats and returns the new export's folder; what the export throws goes through to
  // the test. The printer is only borrowed for the call. Each call adds a folder under "out", so a
  // test that runs several exports clears "out" in between.
  fs::path run(PagePrinter& printer, bool html = true, std::size_t jobs = 1,
               const Progress& progress = {}, const CancelCheck& cancelled = {}) {
    ExportOptions opts;
    // Kept apart from "out", so that tests can check that no printed part stays here after a run.
    opts.scratch = dir_ / "scratch";
    fs::create_directories(opts.scratch);
    opts.out_dir = dir_ / "out";
    // With a limit of one message a page, Sam's three messages give page-1.html, page-2.html and
    // index.html, and Team's single message gives index.html alone.
    opts.page_messages = 1;
    opts.html = html;
    opts.timezone = "UTC";
    opts.printer = &printer;
    opts.jobs = jobs;
    return export_chats(*reader_, chats_, opts, "Test", progress, cancelled);
  }

  // Members are destroyed in reverse order: the reader goes before the data it was opened on, and
  // the folder that holds the store goes last.
  TempDir dir_;
  std::optional<WhatsAppData> data_;
  std::unique_ptr<ChatReader> reader_;
  std::vector<Chat> chats_;
};

// Sam's three parts are printed oldest first and joined into one file that reads like the chat;
// nothing else stays beside the pages or in the scratch folder.
TEST_F(PdfExport, EachChatGetsOnePdfOfAllItsPartsOldestFirst) {
  FakePrinter printer;
  const fs::path root = run(printer);
  const std::vector<std::string> order = {"Sam/page-1.html", "Sam/page-2.html", "Sam/index.html",
                                          "Team/index.html"};
  EXPECT_EQ(printer.printed, order);
  EXPECT_EQ(testing::pdf_page_texts(root / "chats" / "Sam" / "Sam.pdf"),
            std::vector<std::string>(order.begin(), order.begin() + 3));
  EXPECT_EQ(testing::pdf_page_texts(root / "chats" / "Team" / "Team.pdf"),
            std::vector<std::string>{"Team/index.html"});
  // Gathers finished PDFs and temporary names alike, so comparing with the exact set finds a
  // missing PDF, an extra one and a leftover.
  std::set<std::string> pdfs;
  for (const std::string& name : files_in(root)) {
    if (name.ends_with(".pdf") || name.find("partial") != std::string::npos) pdfs.insert(name);
  }
  EXPECT_EQ(pdfs, (std::set<std::string>{"chats/Sam/Sam.pdf", "chats/Team/Team.pdf"}));
  EXPECT_EQ(files_in(dir_ / "scratch"), std::set<std::string>{});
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
      // ASSERT leaves only this callback, not the test; it keeps an empty fraction from being read
      // on the next line.
      ASSERT_TRUE(fraction) << message.text;
      fractions.push_back(*fraction);
      std::string line = message.text;
      if (message.key == PRINTING_PDF) {
        for (const auto& [name, value] : message.values) {
          // A value is either text or a 64-bit integer. Adding each to the line checks the values
          // a translation would be filled from together with the English sentence.
          const auto* text = std::get_if<std::string>(&value);
          line += " " + name + "=" + (text ? *text : std::to_string(std::get<std::int64_t>(value)));
        }
      }
      // The printer writes into this same log, so its order shows that each report comes before
      // the print it announces.
      log.push_back(line);
    });
    const std::vector<std::string> expected = {
        "[1/2] Sam",
        "PDF: chat 1 of 2, part 1 of 3 n=1 of=2 chat=Sam part=1 parts=3",
        "print Sam/page-1.html",
        "PDF: chat 1 of 2, part 2 of 3 n=1 of=2 chat=Sam part=2 parts=3",
        "print Sam/page-2.html",
        "PDF: chat 1 of 2, part 3 of 3 n=1 of=2 chat=Sam part=3 parts=3",
        "print Sam/index.html",
        "[2/2] Team",
        "PDF: chat 2 of 2, part 1 of 1 n=2 of=2 chat=Team part=1 parts=1",
        "print Team/index.html",
        "Done: 2 chats, 4 messages, 0 media files.",
    };
    EXPECT_EQ(log, expected) << jobs << " jobs";
    // Sam's three messages of four: a quarter of the run for each of its parts.
    EXPECT_EQ(fractions, (std::vector<double>{0, 0, 0.25, 0.5, 0.75, 0.75, 1})) << jobs << " jobs";
  }
}

// A failure on a chat's only part, on a middle part, or a cancel heard between two parts: the
// export is marked incomplete, the chat has no PDF and no printed part stays anywhere.
TEST_F(PdfExport, AStopWhilePrintingLeavesNoPdfAndNoPrintedPart) {
  // chat is the one stopped midway, which must have no PDF. In the first case Sam's PDF was
  // already complete when Team failed, so only Team is checked.
  struct Case {
    std::string fail_on;
    bool cancel_after_first;
    std::string error, chat;
  } cases[] = {
      {"Team/index.html", false, "the printer jammed on", "Team"},
      {"Sam/page-2.html", false, "the printer jammed on", "Sam"},
      {"", true, "Export cancelled.", "Sam"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_ / "out");
    FakePrinter printer;
    if (!c.fail_on.empty()) printer.fail_on = c.fail_on;
    bool printed_one = false;
    // The cancel answers true only after the first print, so it is heard after Sam's first part,
    // with two still to go.
    printer.after_print = [&] { printed_one = true; };
    std::string error;
    // A jammed printer and a cancel both arrive as runtime_error; a run that ends normally leaves
    // error empty and fails the check below.
    try {
      run(printer, true, 1, {}, [&] { return c.cancel_after_first && printed_one; });
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    std::vector<fs::path> folders(fs::directory_iterator(dir_ / "out"), fs::directory_iterator{});
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(folders[0].filename().string().ends_with(" (incomplete)"));
    EXPECT_TRUE(is_file(folders[0] / INCOMPLETE_NOTE));
    for (const std::string& name : files_in(folders[0])) {
      EXPECT_FALSE(name.ends_with(".pdf") && name.starts_with("chats/" + c.chat)) << name;
      EXPECT_EQ(name.find("partial"), std::string::npos) << name;
    }
    // The scratch folder is not cleared between cases, so a part left by an earlier case would
    // show here too.
    EXPECT_EQ(files_in(dir_ / "scratch"), std::set<std::string>{}) << c.fail_on;
  }
}

TEST_F(PdfExport, WithoutPagesNothingIsPrinted) {
  FakePrinter printer;
  run(printer, false);
  EXPECT_TRUE(printer.printed.empty());
}

// The browser of this computer, when it has one: each chat's one PDF holds the sheets of all its
// parts, as many as each part gives printed alone, and opens in poppler's tools.
TEST_F(PdfExport, TheInstalledChromiumPrintsOneRealPdfOfAllParts) {
  const Platform here = current_platform();
  if (!installed_chromium(here)) GTEST_SKIP() << "no Chromium-family browser on this computer";
  std::unique_ptr<PagePrinter> printer = chromium_printer(here, dir_ / "work");
  const fs::path root = run(*printer);
  const fs::path sam = root / "chats" / "Sam";
  const fs::path pdf = chat_pdf(sam);
  // How many sheets a page fills is up to the browser, so the expected total is measured by
  // printing each part by itself.
  std::size_t sheets = 0;
  for (const fs::path& part : chat_parts(sam)) {
    // Outside the export, so these PDFs do not disturb the check of Sam's folder below.
    const fs::path alone = dir_ / "alone" / (path_text(part.stem()) + ".pdf");
    fs::create_directories(alone.parent_path());
    printer->print(part, alone);
    sheets += testing::pdf_page_count(alone);
  }
  EXPECT_EQ(chat_parts(sam).size(), 3u);
  EXPECT_EQ(testing::pdf_page_count(pdf), sheets);
  EXPECT_EQ(testing::pdf_page_count(chat_pdf(root / "chats" / "Team")), 1u);
  for (const std::string& name : files_in(sam))
    EXPECT_TRUE(!name.ends_with(".pdf") || name == "Sam.pdf") << name;
  // By now the checks above have run; only the second opinion on the page count is skipped.
  if (!is_file("/usr/bin/pdfinfo")) GTEST_SKIP() << "no pdfinfo to read the joined file";
  const fs::path info = dir_ / "info.txt";
  // The shell is there for the redirection. The arguments after the script become $0, the PDF, and
  // $1, the text file; passed this way and quoted, paths with spaces stay whole.
  ASSERT_EQ(run_and_wait({"/bin/sh", "-c", "/usr/bin/pdfinfo \"$0\" > \"$1\"", pdf.string(),
                          info.string()},
                         60),
            0);
  const std::string text = testing::read_text(info);
  const std::size_t at = text.find("Pages:");
  ASSERT_NE(at, std::string::npos) << text;
  // "Pages:" is six characters long, so the number is read from just after the colon; stoul skips
  // the spaces before it and stops at the end of the digits.
  EXPECT_EQ(std::stoul(text.substr(at + 6)), sheets) << text;
}

}  // namespace
}  // namespace talvex
