// Exit status of `qorvemo`. A failed operation exits with its own result code (the table in
// link/result_codes.h); the front end's own outcomes use codes that no operation returns, in
// the small table below. The --help footer, the --json error object and README's list are all
// made from these two tables.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "link/result_codes.h"

namespace qv {

struct ExitCode {
  int code;
  std::string_view name;
  std::string_view text;
};

inline constexpr ExitCode kFrontEndExitCodes[] = {
    {0, "ok", "success"},
    {3, "startup",
     "start-up failure: no stick found, port cannot be opened, stick bring-up failed"},
    {4, "not-stored", "the configurator's PIN or channel could not be stored"},
    {5, "not-found", "the scan did not find the sensor"},
    {6, "refused", "refused: the sensor runs its bootloader (nothing sent)"},
    {7, "declined", "not confirmed (nothing sent)"},
    {8, "not-confirmed",
     "flashed, not confirmed: after the update a sensor was missing, still in its bootloader, "
     "or unchanged after a broadcast"},
    {9, "ledger",
     "history, report, undo, diff, ledger push/pull, site: a ledger could not be read or written"},
    {10, "no-record",
     "undo: no settings write of the sensor is recorded; diff: a sensor has no recorded "
     "settings read; site export, site channels: no sensor or no channel scan is recorded"},
    {12, "changed-since",
     "undo: the sensor changed since the recorded write (nothing written; --force writes)"},
    {13, "profile-file",
     "profile: the file cannot be read, written or used as a profile; profile save, site "
     "export: the file exists (--force replaces it)"},
    {14, "not-applied",
     "undo, profile apply: a sensor did not take every value (it failed, declined or read back "
     "others), or a profile field was left out"},
    {16, "site-plan",
     "site check, site run: the plan cannot be read or used (the error names its row and "
     "column), or one of its profile or firmware files"},
    {17, "site-not-done",
     "site check, site run: not every row of the plan is at its target (missing, differing, "
     "failed, or not run after a stop or --max-failures)"},
    {64, "usage", "usage error (unknown command or option, unusable value)"},
    {70, "internal",
     "a fault of the program itself: the command ended with an error nothing expected (say "
     "what it printed when you report it)"},
    {74, "output",
     "the result could not be written to stdout or the report's file (a full disk, a closed "
     "stdout)"},
};

namespace exit_codes_detail {

constexpr int exit_named(std::string_view name) {
  size_t i = 0;
  while (i < std::size(kFrontEndExitCodes) && kFrontEndExitCodes[i].name != name) ++i;
  return kFrontEndExitCodes[i].code;  // past the table (no such name): does not compile
}

// The front end's own codes must never be mistaken for an operation's result.
constexpr bool apart_from_result_codes() {
  for (const ExitCode& e : kFrontEndExitCodes)
    if (e.code != 0 && find_result_code(e.code)) return false;
  return true;
}
static_assert(apart_from_result_codes(), "the front end's exit codes are no result codes");

}  // namespace exit_codes_detail

inline constexpr int kExitOk = exit_codes_detail::exit_named("ok");
inline constexpr int kExitStartup = exit_codes_detail::exit_named("startup");
inline constexpr int kExitStoreFailed = exit_codes_detail::exit_named("not-stored");
inline constexpr int kExitNotFound = exit_codes_detail::exit_named("not-found");
inline constexpr int kExitRefused = exit_codes_detail::exit_named("refused");
inline constexpr int kExitDeclined = exit_codes_detail::exit_named("declined");
inline constexpr int kExitNotConfirmed = exit_codes_detail::exit_named("not-confirmed");
inline constexpr int kExitLedger = exit_codes_detail::exit_named("ledger");
inline constexpr int kExitNoRecord = exit_codes_detail::exit_named("no-record");
inline constexpr int kExitChangedSince = exit_codes_detail::exit_named("changed-since");
inline constexpr int kExitProfileFile = exit_codes_detail::exit_named("profile-file");
inline constexpr int kExitNotApplied = exit_codes_detail::exit_named("not-applied");
inline constexpr int kExitSitePlan = exit_codes_detail::exit_named("site-plan");
inline constexpr int kExitSiteNotDone = exit_codes_detail::exit_named("site-not-done");
inline constexpr int kExitUsage = exit_codes_detail::exit_named("usage");
inline constexpr int kExitOutput = exit_codes_detail::exit_named("output");
// sysexits.h's EX_SOFTWARE, as 64 and 74 are its usage and output codes.
inline constexpr int kExitInternal = exit_codes_detail::exit_named("internal");

// Every status `qorvemo` can exit with, in ascending order: the front end's own codes and the
// positive result codes an operation can return (not those only bring-up sees, nor -1, which
// exits as 4).
std::vector<ExitCode> exit_codes();

// The entry of an exit status; a code that is no exit status gives an entry with an empty name.
ExitCode exit_code_info(int status);

// The "Exit codes:" part of `qorvemo --help`: one line per code, "  NN  text".
std::string exit_codes_help();

}  // namespace qv
