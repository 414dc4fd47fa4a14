#include "cli/terminal_ui.h"

#include <string>

#include "cli/stop_signals.h"
#include "link/link.h"
#include "platform/clock.h"

namespace qv {

namespace {

// Box texts often end in a line feed of their own; the terminal line adds one anyway.
std::string_view without_trailing_newlines(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::string_view without_leading_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

bool is_yes(const std::string& line) {
  return line == "y" || line == "Y" || line == "yes" || line == "Yes" || line == "YES";
}

constexpr const char* kClearLine = "\r\033[K";
constexpr uint32_t kBarWidth = 20;

// m:ss, or h:mm:ss from an hour on.
std::string clock_text(uint64_t ms) {
  const uint64_t s = ms / 1000;
  char text[24];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%u:%02u:%02u", static_cast<unsigned>(s / 3600),
                  static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60));
  } else {
    std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(s / 60),
                  static_cast<unsigned>(s % 60));
  }
  return text;
}

// "[#######-------------]  37 %  retries 2  0:04 elapsed  0:07 left"; the time left is
// estimated from the rate so far, so it is unknown before the first unit is done.
std::string progress_figures(const Progress& step, uint32_t elapsed_ms, bool bar) {
  const uint32_t total = step.total == 0 ? 1 : step.total;
  const uint32_t done = step.done > total ? total : step.done;
  std::string text;
  if (bar) {
    const uint32_t filled = done * kBarWidth / total;
    text = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "]  ";
  }
  text += std::to_string(done * 100 / total) + " %  retries " + std::to_string(step.retries) +
          "  " + clock_text(elapsed_ms) + " elapsed  ";
  if (done == 0) return text + "-:-- left";
  const uint64_t left = uint64_t{elapsed_ms} * (total - done) / done;
  return text + clock_text(left) + " left";
}

}  // namespace

BoxAnswer TerminalUi::message_box(std::string_view text, std::string_view caption, BoxIcon,
                                  BoxButtons buttons) {
  clear_live();
  const std::string_view body = without_trailing_newlines(text);
  std::fprintf(out_, "%.*s: %.*s", static_cast<int>(caption.size()), caption.data(),
               static_cast<int>(body.size()), body.data());
  if (buttons == BoxButtons::Ok) {
    std::fputc('\n', out_);
    std::fflush(out_);
    return BoxAnswer::Ok;
  }
  if (assume_yes_) {
    std::fputs(" [y/N] y (--yes)\n", out_);
    std::fflush(out_);
    return BoxAnswer::Yes;
  }
  if (!interactive_) {
    std::fputs(" [y/N] n (no terminal to ask; use --yes)\n", out_);
    std::fflush(out_);
    return BoxAnswer::No;
  }
  std::fputs(" [y/N] ", out_);
  std::fflush(out_);
  std::string line;
  for (int c = std::fgetc(in_); c != EOF && c != '\n'; c = std::fgetc(in_))
    if (c != '\r') line += static_cast<char>(c);
  return is_yes(line) ? BoxAnswer::Yes : BoxAnswer::No;
}

std::string TerminalUi::status_text() const {
  if (detail_.empty()) return activity_;
  if (activity_.empty()) return detail_;
  return activity_ + ": " + detail_;
}

void TerminalUi::set_status(StatusPart part, std::string_view text) {
  if (part == kActivityPart) {
    activity_ = text;
    detail_.clear();  // it belonged to the activity before
  } else if (part == kDetailPart) {
    detail_ = text;
  } else {
    return;  // port, PIN and channel are known to whoever typed the command
  }
  const std::string line = status_text();
  switch (display_) {
    case StatusDisplay::kOff:
      return;
    case StatusDisplay::kLiveLine:
      if (line.empty()) {
        clear_live();
      } else {
        show_live(line);
      }
      return;
    case StatusDisplay::kLines:
      if (!line.empty() && line != last_logged_) {
        std::fprintf(out_, "%s\n", line.c_str());
        std::fflush(out_);
      }
      last_logged_ = line;
      return;
  }
}

void TerminalUi::progress(const Progress& step) {
  detail_ = step.text;
  if (step.done == 0) {
    progress_start_ = tick_now();
    progress_tenth_ = 11;
  }
  const uint32_t elapsed = ms_since(progress_start_);
  switch (display_) {
    case StatusDisplay::kOff:
      return;
    case StatusDisplay::kLiveLine:
      show_live(status_text() + "  " + progress_figures(step, elapsed, true));
      return;
    case StatusDisplay::kLines: {
      const uint32_t tenth = step.total == 0 ? 10 : step.done * 10 / step.total;
      if (tenth == progress_tenth_) return;
      progress_tenth_ = tenth;
      last_logged_ = status_text();
      std::fprintf(out_, "%s  %s\n", last_logged_.c_str(),
                   progress_figures(step, elapsed, false).c_str());
      std::fflush(out_);
      return;
    }
  }
}

void TerminalUi::show_live(const std::string& text) {
  std::fprintf(out_, "%s%s", kClearLine, text.c_str());
  std::fflush(out_);
  live_ = text;
}

void TerminalUi::clear_live() {
  if (live_.empty()) return;
  std::fputs(kClearLine, out_);
  std::fflush(out_);
  live_.clear();
}

void TerminalUi::finish() {
  if (live_.empty()) return;
  std::fputc('\n', out_);  // the last status stays readable
  std::fflush(out_);
  live_.clear();
}

void TerminalUi::add_list_line(std::string_view text) {
  if (!list_) return;
  // The live line and the list may share one terminal: take the status away while the line
  // is written, then put it back below.
  const std::string live = live_;
  clear_live();
  list_->write(std::string(without_leading_blanks(text)) + "\n");
  if (!live.empty()) show_live(live);
}

bool TerminalUi::stop_requested() { return stop_signal_received(); }

void TerminalUi::run_logging_dialog(LoggingDialog& dialog) {
  // What led up to the run stays on the screen; the count takes the line below it.
  finish();
  dialog.on_open();
  if (logging_progress_) show_live("Lines: 0");
  const uint32_t start = tick_now();
  while (!stop_requested() && !dialog.ended()) {
    uint32_t wait = LoggingDialog::kTimerPeriodMs;
    if (logging_limit_ms_) {
      const uint32_t elapsed = ms_since(start);
      if (elapsed >= *logging_limit_ms_) break;
      if (*logging_limit_ms_ - elapsed < wait) wait = *logging_limit_ms_ - elapsed;
    }
    // Returns as soon as the sensor's bytes arrive, or after the timer period.
    dialog.idle(wait);
    if (dialog.on_timer(tick_now()) && logging_progress_)
      show_live("Lines: " + std::to_string(dialog.shown_lines()));
  }
  dialog.on_end();
  logged_lines_ = dialog.lines();
  if (logging_progress_) {
    show_live("Lines: " + std::to_string(dialog.lines()));
    finish();
  }
}

}  // namespace qv
