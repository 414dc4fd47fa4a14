// The UI seam on a terminal: message boxes become lines on stderr ("CAPTION: text"), so that
// stdout carries only results; questions are asked on the terminal, and answered No when
// nobody can answer (stdin is not a terminal) unless the caller said yes beforehand.
//
// The activity and detail parts of the status bar can be shown on stderr: on a terminal as one
// line redrawn in place, otherwise (--verbose) as one line per change. The window shows the two
// parts side by side, and a new activity often comes while the detail still tells the end of
// the last one ("done, restarting..." when the update is "Done"); on one line that reads as
// nonsense, so a new activity shows alone until a detail is set for it. The Logging dialog is a
// loop that drains the port every 10 ms until a stop is requested (a stop signal, see
// cli/stop_signals.h) or a time limit; on a terminal it shows "Lines: N" live. Counted work (a
// firmware update's blocks) shows as a progress bar on the live line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "app/ui.h"
#include "cli/result_output.h"

namespace qv {

class TerminalUi final : public Ui {
 public:
  enum class StatusDisplay {
    kOff,       // status texts are not shown
    kLiveLine,  // one line on a terminal, redrawn in place
    kLines,     // one line per change (a log, a pipe)
  };

  // out: where boxes, prompts and status go; in: where answers come from; interactive: whether
  // somebody sits at `in` to answer.
  TerminalUi(std::FILE* out, std::FILE* in, bool interactive)
      : out_(out), in_(in), interactive_(interactive) {}
  ~TerminalUi() override { finish(); }

  // Answers every question Yes without asking (a --yes option).
  void set_assume_yes(bool yes) { assume_yes_ = yes; }
  void set_status_display(StatusDisplay display) { display_ = display; }
  // Where the list lines of the RF channel scan go (nullptr: nowhere), each on a line of its
  // own without the list's indentation. They are the command's result.
  void set_list_output(ResultOutput* list) { list_ = list; }
  // Ends the Logging dialog after this many milliseconds (none: only a stop request ends it).
  void set_logging_limit_ms(std::optional<uint32_t> limit) { logging_limit_ms_ = limit; }
  // Shows the live "Lines: N" count while logging.
  void set_logging_progress(bool on) { logging_progress_ = on; }

  // Lines recorded by the last Logging dialog.
  unsigned logged_lines() const { return logged_lines_; }

  // Ends a live status line so that the terminal is left on a fresh line.
  void finish();

  BoxAnswer message_box(std::string_view text, std::string_view caption, BoxIcon icon,
                        BoxButtons buttons) override;
  void set_status(StatusPart part, std::string_view text) override;
  // On the live line: the step's text, a bar, the share done, the retries, the time elapsed
  // and the time left at the rate so far. As lines: one at the start, at every tenth and at
  // the end, so that a log keeps a readable record.
  void progress(const Progress& step) override;
  void peek() override {}
  void set_wait_cursor(bool) override {}
  // True once a stop signal came (Ctrl-C, SIGTERM, SIGHUP) while they were caught.
  bool stop_requested() override;
  void add_list_line(std::string_view text) override;
  void run_logging_dialog(LoggingDialog& dialog) override;

 private:
  std::string status_text() const;
  void show_live(const std::string& text);
  void clear_live();

  std::FILE* out_;
  std::FILE* in_;
  bool interactive_;
  bool assume_yes_ = false;
  StatusDisplay display_ = StatusDisplay::kOff;
  ResultOutput* list_ = nullptr;
  std::optional<uint32_t> logging_limit_ms_;
  bool logging_progress_ = false;
  unsigned logged_lines_ = 0;

  uint32_t progress_start_ = 0;  // tick of the step with done == 0
  uint32_t progress_tenth_ = 0;  // kLines: the tenth last written, 11 before the first

  std::string activity_;
  std::string detail_;
  std::string last_logged_;  // kLines: the last status line written
  std::string live_;         // the text of the live line, empty when none is shown
};

}  // namespace qv
