// The UI seam on a terminal: message boxes become lines on stderr ("CAPTION: text"), so that
// stdout carries only results; questions are asked on the terminal, and answered No when
// nobody can answer (stdin is not a terminal) unless the caller said yes beforehand.
#pragma once

#include <cstdio>

#include "platform/ui.h"

namespace qv {

class TerminalUi final : public Ui {
 public:
  // out: where boxes and prompts go; in: where answers come from; interactive: whether
  // somebody sits at `in` to answer.
  TerminalUi(std::FILE* out, std::FILE* in, bool interactive)
      : out_(out), in_(in), interactive_(interactive) {}

  // Answers every question Yes without asking (a --yes option).
  void set_assume_yes(bool yes) { assume_yes_ = yes; }

  BoxAnswer message_box(std::string_view text, std::string_view caption, BoxIcon icon,
                        BoxButtons buttons) override;
  void set_status(int, std::string_view) override {}
  void peek() override {}
  void set_wait_cursor(bool) override {}

 private:
  std::FILE* out_;
  std::FILE* in_;
  bool interactive_;
  bool assume_yes_ = false;
};

}  // namespace qv
