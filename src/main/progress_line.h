#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "export/export.h"
#include "export/extra_words.h"
#include "platform/clock.h"
#include "platform/progress.h"

namespace talvex {

// What one progress line shows: the step that runs and how far it has got.
struct ProgressState {
  std::string step;                // the step's own words ("Decrypting msgstore.db.crypt15 …")
  std::optional<double> fraction;  // of the step's work, 0 to 1, when the step measures it
  // The export's messages; when messages_total is above 0 the fraction is messages of it.
  std::int64_t messages = 0;
  std::int64_t messages_total = 0;
  std::int64_t bytes = 0;  // media bytes written so far
  double started = 0;      // the clock's time when the step began
  // The export's part that goes to PDF now ("PDF: chat 8 of 2000, part 2 of 3"); empty when
  // none does.
  std::string printing{};
};

// The line for `state` at the clock's time `now`, without a line break:
//   counted:  " 41%  12,400/30,000 messages  3.2 MB  1,530 msg/s  0:08 elapsed  0:11 left"
//             and, while a part goes to PDF, "  PDF: chat 8 of 2000, part 2 of 3" after it
//   measured: "<step>  41%  0:08 elapsed  0:11 left"
//   neither:  "<step>  0:08"
// The time left is estimated from the rate so far once a second has passed and some work is
// done, and left out before. Pure: the same state and time give the same text.
std::string progress_text(const ProgressState& state, double now);

// "Done: <counts_text> (3.2 MB) in 0:04." for a completed export that took `seconds`.
std::string summary_text(const ExportCounts& counts, double seconds);

// How the command line shows progress on standard error.
enum class ProgressMode {
  terminal,  // one line rewritten in place, a step's elapsed time written when it ends
  log,       // whole lines: each step as it begins, counts at most every LOG_EVERY seconds
  quiet,     // nothing
};

// Seconds between two progress lines in the log mode.
inline constexpr double LOG_EVERY = 5.0;

// Turns the engine's reports into progress lines on `err` (written as terminal_text). One
// thread at a time; `err` and `clock` must outlive it.
class ProgressPrinter {
 public:
  ProgressPrinter(std::ostream& err, const Clock& clock, ProgressMode mode);
  // Ends a line left open.
  ~ProgressPrinter();
  ProgressPrinter(const ProgressPrinter&) = delete;
  ProgressPrinter& operator=(const ProgressPrinter&) = delete;

  // For the steps before the export: a report without a fraction, or the first one with a
  // fraction after such a report, begins a step.
  Progress steps();
  // For the export's counts: begins the "Exporting" step on its first report.
  std::function<void(const ExportCounts&)> export_counts();
  // For the export's own reports: a part going to PDF (PRINTING_PDF) is shown after the
  // counts until the next report; the chats' names are not shown, the counts say how far.
  Progress export_reports();
  // Ends the open line and writes summary_text for the export.
  void summary(const ExportCounts& counts);
  // A line of its own ("Captured: …"), after ending the open line.
  void note(const std::string& text);
  // Ends the open line, so that what is written next starts on a line of its own.
  void end_line();

 private:
  void begin(const std::string& step, std::optional<double> fraction);
  void show();  // the state, unless it was shown too recently
  void write_in_place(const std::string& text);
  void write_line(const std::string& text);

  std::ostream& err_;
  const Clock& clock_;
  ProgressMode mode_;
  ProgressState state_;
  bool measured_ = false;   // the running step reports fractions
  bool line_open_ = false;  // terminal: a line without its line break is showing
  std::size_t shown_width_ = 0;
  double last_shown_ = -1e300;
};

}  // namespace talvex
