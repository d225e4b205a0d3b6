#include "main/progress_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/fake_clock.h"

namespace talvex {
namespace {

using testing::FakeClock;

TEST(ProgressText, ShowsPercentRateElapsedAndTimeLeft) {
  struct Case {
    ProgressState state;
    double now;
    const char* text;
  } cases[] = {
      {{"Copying database …", {}, 0, 0, 0, 10}, 17.5, "Copying database …  0:07"},
      {{"Backing up", 0.25, 0, 0, 0, 0}, 0.5, "Backing up   25%  0:00 elapsed"},
      {{"Backing up", 0.25, 0, 0, 0, 0}, 20, "Backing up   25%  0:20 elapsed  1:00 left"},
      {{"Backing up", 1.0, 0, 0, 0, 0}, 20, "Backing up  100%  0:20 elapsed"},
      {{"x", {}, 12400, 30000, 3200000, 100},
       108,
       " 41%  12,400/30,000 messages  3.2 MB  1,550 msg/s  0:08 elapsed  0:11 left"},
      {{"x", {}, 0, 5, 0, 100}, 100, "  0%  0/5 messages  0 B  0:00 elapsed"},
      // The chat list's counts may fall short of what is read: never past 100 %.
      {{"x", {}, 7, 5, 0, 0}, 7, "100%  7/5 messages  0 B  1 msg/s  0:07 elapsed"},
      {{"x", {}, 1234567, 2469134, 5000000000, 0},
       7384,
       " 50%  1,234,567/2,469,134 messages  5.0 GB  167 msg/s  2:03:04 elapsed  2:03:04 left"},
      // The part of the pages going to PDF follows the counts; a step without counts has none.
      {{"x", {}, 3, 4, 0, 0, "PDF: chat 1 of 2, part 1 of 3"},
       2,
       " 75%  3/4 messages  0 B  2 msg/s  0:02 elapsed  0:00 left  PDF: chat 1 of 2, part 1 of 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(progress_text(c.state, c.now), c.text);
}

TEST(SummaryText, StatesTheTotalsTheSizeAndTheTime) {
  ExportCounts counts{.chats = 1, .messages = 1, .media_files = 1, .media_bytes = 1500};
  EXPECT_EQ(summary_text(counts, 65.9),
            "Done: 1 chat, 1 message, 1 media file; 1.5 kB of media in 1:05.");
}

class ProgressPrinterTest : public ::testing::Test {
 protected:
  std::ostringstream err_;
  FakeClock clock_;
};

// One line rewritten in place: a finished step keeps its line with its time, the export's line
// is redrawn at most ten times a second, and a shorter text is padded over the longer one.
TEST_F(ProgressPrinterTest, OnATerminalRewritesOneLineInPlace) {
  {
    ProgressPrinter printer(err_, clock_, ProgressMode::terminal);
    printer.steps()("Backing up 10 of 300 files", 0.1);
    clock_.advance(2);
    printer.steps()("Backing up 9", 0.2);
    printer.steps()("Copying database …", std::nullopt);
    clock_.advance(3);
    const auto counts = printer.export_counts();
    counts({.chats_total = 2, .messages_total = 1000});
    clock_.advance(1);
    counts({.chats_total = 2, .messages = 500, .messages_total = 1000});
    clock_.advance(0.05);
    counts({.chats_total = 2, .messages = 600, .messages_total = 1000});  // too soon to redraw
    printer.summary({.chats = 2, .chats_total = 2, .messages = 1000, .messages_total = 1000});
  }
  const std::string first = "Backing up 10 of 300 files   10%  0:00 elapsed";
  const std::string second = "Backing up 9   20%  0:02 elapsed  0:08 left";
  EXPECT_EQ(err_.str(),
            "\r" + first + "\r" + second + std::string(first.size() - second.size(), ' ') + "\r" +
                second +
                "\n"
                "\rCopying database …\rCopying database …  0:03\n"
                "\rExporting 2 chats …"
                "\r 50%  500/1,000 messages  0 B  500 msg/s  0:01 elapsed  0:01 left"
                "\rDone: 2 chats, 1000 messages, 0 media files; 0 B of media in 0:01.\n");
}

// Off a terminal: whole lines, each step as it begins and the counts at most every LOG_EVERY
// seconds, so that thousands of chats give a handful of lines.
TEST_F(ProgressPrinterTest, OffATerminalWritesALineEveryFewSecondsAtMost) {
  {
    ProgressPrinter printer(err_, clock_, ProgressMode::log);
    printer.steps()("Copying database …", std::nullopt);
    const auto counts = printer.export_counts();
    for (std::int64_t chat = 0; chat < 2000; ++chat) {
      counts({.chats = static_cast<std::size_t>(chat),
              .chats_total = 2000,
              .messages = chat * 10,
              .messages_total = 20000});
      clock_.advance(0.006);  // 12 s in all
    }
    printer.summary(
        {.chats = 2000, .chats_total = 2000, .messages = 20000, .messages_total = 20000});
  }
  const std::string text = err_.str();
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
  EXPECT_EQ(
      text.rfind("Copying database …\nExporting 2000 chats …\n 41%  8,340/20,000 messages", 0), 0u)
      << text;
  EXPECT_TRUE(
      text.ends_with("\nDone: 2000 chats, 20000 messages, 0 media files; 0 B of media in "
                     "0:11.\n"))
      << text;
}

// While the pages go to PDF the counts stand still: the part being printed is shown after them
// at once on a terminal (no report comes while it prints), and the next report of another
// kind takes it away again.
TEST_F(ProgressPrinterTest, ShowsThePartGoingToPdfAfterTheCounts) {
  {
    ProgressPrinter printer(err_, clock_, ProgressMode::terminal);
    const auto counts = printer.export_counts();
    const Progress reports = printer.export_reports();
    counts({.chats_total = 2, .messages = 0, .messages_total = 4});
    reports(keyed("exporting_chat", "[1/2] Sam"), 0.0);
    clock_.advance(1);
    counts({.chats_total = 2, .messages = 3, .messages_total = 4});
    clock_.advance(0.99);
    counts({.chats_total = 2, .messages = 3, .messages_total = 4});
    clock_.advance(0.01);  // far sooner than a redraw of the counts would be
    reports(keyed(std::string(PRINTING_PDF), "PDF: chat 1 of 2, part 1 of 3"), 0.0);
    clock_.advance(1);
    reports(keyed(std::string(PRINTING_PDF), "PDF: chat 1 of 2, part 2 of 3"), 0.25);
    clock_.advance(1);
    reports(keyed("exporting_chat", "[2/2] Team"), 0.75);
  }
  EXPECT_EQ(err_.str(),
            "\rExporting 2 chats …"
            "\r 75%  3/4 messages  0 B  3 msg/s  0:01 elapsed  0:00 left"
            "\r 75%  3/4 messages  0 B  2 msg/s  0:01 elapsed  0:00 left"
            "\r 75%  3/4 messages  0 B  2 msg/s  0:02 elapsed  0:00 left  PDF: chat 1 of 2, part 1 of 3"
            "\r 75%  3/4 messages  0 B  1 msg/s  0:03 elapsed  0:01 left  PDF: chat 1 of 2, part 2 of 3"
            "\r 75%  3/4 messages  0 B  1 msg/s  0:04 elapsed  0:01 left" +
                std::string(31, ' ') + "\n");
}

TEST_F(ProgressPrinterTest, QuietWritesNothing) {
  {
    ProgressPrinter printer(err_, clock_, ProgressMode::quiet);
    printer.steps()("Copying database …", std::nullopt);
    printer.export_counts()({.chats_total = 1, .messages_total = 1});
    printer.note("Captured: /x");
    printer.summary({.chats = 1, .messages = 1});
  }
  EXPECT_EQ(err_.str(), "");
}

// Texts from the source reach the terminal as characters, never as its commands.
TEST_F(ProgressPrinterTest, ShowsStepsAsPlainCharacters) {
  {
    ProgressPrinter printer(err_, clock_, ProgressMode::terminal);
    printer.steps()("Decrypting \x1B]0;owned\x07.db …", std::nullopt);
  }
  EXPECT_EQ(err_.str(), "\rDecrypting \xEF\xBF\xBD]0;owned\xEF\xBF\xBD.db …\n");
}

}  // namespace
}  // namespace talvex
