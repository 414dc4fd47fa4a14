// A line read with the console's echo off (SetConsoleMode).
#include <windows.h>
#include <io.h>

#include "cli/hidden_input.h"

namespace qv {

std::optional<std::string> read_hidden_line(std::FILE* in, std::FILE* out,
                                            const std::string& prompt) {
  const int fd = _fileno(in);
  if (fd < 0) return std::nullopt;
  HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD saved = 0;
  if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &saved)) return std::nullopt;
  if (!SetConsoleMode(console, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT))) return std::nullopt;
  std::fputs(prompt.c_str(), out);
  std::fflush(out);
  std::string line;
  int c = 0;
  while ((c = std::fgetc(in)) != EOF && c != '\n') line += static_cast<char>(c);
  SetConsoleMode(console, saved);
  std::fputs("\n", out);  // the Enter was not shown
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
