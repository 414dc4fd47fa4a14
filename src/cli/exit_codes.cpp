/*
 * Joins the front end's codes with the operations' result codes into one sorted list, which both
 * the lookup and the help text are built from.
 */
#include "cli/exit_codes.h"

#include <algorithm>
#include <cstdio>

namespace qv {

std::vector<ExitCode> exit_codes() {
  std::vector<ExitCode> all(std::begin(kFrontEndExitCodes), std::end(kFrontEndExitCodes));
  // Zero is already in the front end's table as "ok", and negative codes are no exit status.
  for (const ResultCode& r : kResultCodes)
    if (r.code > 0 && !r.bring_up_only) all.push_back({r.code, r.name, r.text});
  std::sort(all.begin(), all.end(),
            [](const ExitCode& a, const ExitCode& b) { return a.code < b.code; });
  return all;
}

ExitCode exit_code_info(int status) {
  for (const ExitCode& e : exit_codes())
    if (e.code == status) return e;
  return {status, "", ""};
}

std::string exit_codes_help() {
  std::string text = "Exit codes:\n";
  for (const ExitCode& e : exit_codes()) {
    char code[16];
    std::snprintf(code, sizeof code, "  %-3d ", e.code);
    text += code + std::string(e.text) + "\n";  // a text of any length, never cut
  }
  return text;
}

}  // namespace qv
