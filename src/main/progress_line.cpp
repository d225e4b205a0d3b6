#include "main/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "export/numbers.h"
#include "main/terminal_text.h"

namespace talvex {
namespace {

// Redraws of the in-place line closer together than this show nothing a person can read.
constexpr double TERMINAL_EVERY = 0.1;

// "12,400"; counts are never negative.
std::string grouped(std::int64_t n) {
  const std::string digits = std::to_string(std::max<std::int64_t>(n, 0));
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string percent_text(double fraction) {
  char text[8];
  std::snprintf(text, sizeof text, "%3d%%",
                static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * 100.0)));
  return text;
}

// "  0:08 elapsed  0:11 left", the estimate once there is something to estimate from.
std::string times_text(double fraction, double elapsed) {
  std::string text = "  " + duration_text(elapsed) + " elapsed";
  if (elapsed >= 1.0 && fraction > 0.0 && fraction < 1.0) {
    text += "  " + duration_text(elapsed * (1.0 - fraction) / fraction) + " left";
  }
  return text;
}

// Characters as a terminal shows them, one column each: a UTF-8 sequence counts once.
std::size_t width_of(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

std::string progress_text(const ProgressState& state, double now) {
  const double elapsed = std::max(0.0, now - state.started);
  if (state.messages_total > 0) {
    const double fraction = std::min(
        1.0, static_cast<double>(state.messages) / static_cast<double>(state.messages_total));
    std::string text = percent_text(fraction) + "  " + grouped(state.messages) + "/" +
                       grouped(state.messages_total) + " messages  " + size_text(state.bytes);
    if (elapsed >= 1.0) {
      text +=
          "  " + grouped(std::llround(static_cast<double>(state.messages) / elapsed)) + " msg/s";
    }
    text += times_text(fraction, elapsed);
    return state.printing.empty() ? text : text + "  " + state.printing;
  }
  if (state.fraction) {
    return state.step + "  " + percent_text(*state.fraction) + times_text(*state.fraction, elapsed);
  }
  return state.step + "  " + duration_text(elapsed);
}

std::string summary_text(const ExportCounts& counts, double seconds) {
  return "Done: " + counts_text(counts) + "; " + size_text(counts.media_bytes) + " of media in " +
         duration_text(seconds) + ".";
}

ProgressPrinter::ProgressPrinter(std::ostream& err, const Clock& clock, ProgressMode mode)
    : err_(err), clock_(clock), mode_(mode) {}

ProgressPrinter::~ProgressPrinter() { end_line(); }

Progress ProgressPrinter::steps() {
  return [this](const Phrase& message, std::optional<double> fraction) {
    if (!fraction || !measured_ || state_.messages_total > 0) {
      begin(message.text, fraction);
      return;
    }
    state_.step = message.text;
    state_.fraction = fraction;
    show();
  };
}

std::function<void(const ExportCounts&)> ProgressPrinter::export_counts() {
  return [this](const ExportCounts& counts) {
    if (state_.messages_total == 0) {
      begin("Exporting " + std::to_string(counts.chats_total) +
                (counts.chats_total == 1 ? " chat" : " chats") + " \u2026",
            std::nullopt);
    }
    state_.messages = counts.messages;
    // Never 0 here: it marks the export's step as begun.
    state_.messages_total = std::max<std::int64_t>(counts.messages_total, 1);
    state_.bytes = counts.media_bytes;
    show();
  };
}

Progress ProgressPrinter::export_reports() {
  return [this](const Phrase& message, std::optional<double>) {
    const std::string printing = message.key == PRINTING_PDF ? message.text : std::string();
    if (printing == state_.printing) return;
    state_.printing = printing;
    // No report comes while a part prints, which takes a second or more: on a terminal the part
    // is drawn at once, or it might not be drawn before it is done.
    if (mode_ == ProgressMode::terminal) last_shown_ = -1e300;
    show();
  };
}

void ProgressPrinter::summary(const ExportCounts& counts) {
  if (mode_ == ProgressMode::quiet) return;
  const std::string text = summary_text(counts, clock_.now() - state_.started);
  if (mode_ == ProgressMode::terminal) {
    write_in_place(text);
    end_line();
  } else {
    write_line(text);
  }
  state_ = {};
  measured_ = false;
}

void ProgressPrinter::note(const std::string& text) {
  if (mode_ == ProgressMode::quiet) return;
  end_line();
  write_line(text);
}

void ProgressPrinter::end_line() {
  if (!line_open_) return;
  err_ << "\n" << std::flush;
  line_open_ = false;
  shown_width_ = 0;
}

void ProgressPrinter::begin(const std::string& step, std::optional<double> fraction) {
  if (mode_ == ProgressMode::terminal && line_open_) {
    // The step that ends keeps its line, with the time it took.
    write_in_place(progress_text(state_, clock_.now()));
    end_line();
  }
  state_ = ProgressState{step, fraction, 0, 0, 0, clock_.now()};
  measured_ = fraction.has_value();
  if (mode_ == ProgressMode::quiet) return;
  if (mode_ == ProgressMode::terminal) {
    write_in_place(measured_ ? progress_text(state_, state_.started) : step);
  } else {
    write_line(measured_ ? progress_text(state_, state_.started) : step);
  }
  last_shown_ = state_.started;
}

void ProgressPrinter::show() {
  if (mode_ == ProgressMode::quiet) return;
  const double now = clock_.now();
  const double every = mode_ == ProgressMode::terminal ? TERMINAL_EVERY : LOG_EVERY;
  if (now - last_shown_ < every) return;
  last_shown_ = now;
  const std::string text = progress_text(state_, now);
  if (mode_ == ProgressMode::terminal) {
    write_in_place(text);
  } else {
    write_line(text);
  }
}

void ProgressPrinter::write_line(const std::string& text) {
  // One write with its line break: the interrupt's own message, written from another thread,
  // then never lands inside the line.
  err_ << terminal_text(text) + "\n" << std::flush;
}

void ProgressPrinter::write_in_place(const std::string& text) {
  const std::string shown = terminal_text(text);
  const std::size_t width = width_of(shown);
  err_ << '\r' << shown;
  // Spaces over what a longer line before left, rather than an erase sequence that some
  // consoles print literally.
  if (width < shown_width_) err_ << std::string(shown_width_ - width, ' ');
  err_ << std::flush;
  shown_width_ = width;
  line_open_ = true;
}

}  // namespace talvex
