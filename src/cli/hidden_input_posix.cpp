// A line read with the terminal's echo off (termios).
#include <termios.h>
#include <unistd.h>

#include "cli/hidden_input.h"

namespace qv {

std::optional<std::string> read_hidden_line(std::FILE* in, std::FILE* out,
                                            const std::string& prompt) {
  const int fd = fileno(in);
  termios saved{};
  if (fd < 0 || tcgetattr(fd, &saved) != 0) return std::nullopt;
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;  // the Enter still moves to the next line
  if (tcsetattr(fd, TCSANOW, &quiet) != 0) return std::nullopt;
  std::fputs(prompt.c_str(), out);
  std::fflush(out);
  std::string line;
  int c = 0;
  while ((c = std::fgetc(in)) != EOF && c != '\n') line += static_cast<char>(c);
  tcsetattr(fd, TCSANOW, &saved);
  // The end of the input or a stop signal (Ctrl-C interrupts the read) is no answer, whatever
  // was typed before it.
  if (c == EOF) {
    std::clearerr(in);
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace qv
