#include "cli/terminal_ui.h"

#include <string>

namespace qv {

namespace {

// Box texts often end in a line feed of their own; the terminal line adds one anyway.
std::string_view without_trailing_newlines(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool is_yes(const std::string& line) {
  return line == "y" || line == "Y" || line == "yes" || line == "Yes" || line == "YES";
}

}  // namespace

BoxAnswer TerminalUi::message_box(std::string_view text, std::string_view caption, BoxIcon,
                                  BoxButtons buttons) {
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

}  // namespace qv
