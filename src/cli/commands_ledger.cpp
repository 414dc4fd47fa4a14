// The ledger on the command line: where it lives, who and where the run is, and `history`.
#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "cli/cli_ledger.h"
#include "cli/cli_options.h"
#include "cli/exit_codes.h"
#include "cli/hidden_input.h"
#include "ledger/history.h"
#include "ledger/ledger.h"
#include "ledger/ledger_recorder.h"

namespace qv {

namespace {

// The default suits cmd_history; helpers shared with other commands pass their own name, or the
// message would blame `history`.
int usage(const CliContext& cx, const std::string& problem, const char* command = "history") {
  tell(cx, std::string(command) + ": " + problem);
  return kExitUsage;
}

}  // namespace

// An empty --ledger is returned as it is and does not fall back to the default path.
std::string ledger_path(const CliArgs& args) {
  return args.ledger ? *args.ledger : default_ledger_path();
}


std::string ledger_location_problem(const std::string& location, const std::string& what) {
  if (location.empty()) return what + " needs a file name or a postgresql:// URL";
  const std::string problem = ledger_server_problem(location);
  if (problem.empty()) return "";
  // Another scheme is a mistake, not a file to create under a folder named "mysql:".
  if (!is_ledger_url(location) && location.find('=') == std::string::npos)
    return what + " takes a file path or a postgresql:// URL (got \"" +
           shown_ledger_location(location) + "\")";
  return what + ": " + problem;
}

LedgerPasswordPromptScope::LedgerPasswordPromptScope(const CliStreams& io) {
  if (!io.in_is_terminal) return;
  set_ = true;
  // The prompt keeps a reference to io, so the streams must outlive this scope. A read that yields
  // no line is passed on as no password, the same as an empty one.
  set_ledger_password_prompt([&io](const std::string& shown) -> std::optional<std::string> {
    std::optional<std::string> password =
        read_hidden_line(io.in, io.err, "Password for the team ledger " + shown + ": ");
    if (password && password->empty()) return std::nullopt;  // Enter alone: no password
    return password;
  });
}

LedgerPasswordPromptScope::~LedgerPasswordPromptScope() {
  // A scope that installed no prompt leaves the current setting alone.
  if (set_) set_ledger_password_prompt(nullptr);
}

void hide_argument_passwords(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Covers both spellings: in "--ledger=URL" the location starts after the "=", while in
    // "--ledger URL" or `ledger push URL` it is an argument of its own and starts at 0.
    size_t start = 0;
    constexpr std::string_view kOption = "--ledger=";
    if (arg.substr(0, kOption.size()) == kOption) start = kOption.size();
    // A copy, because the shown form and the length are still needed once the argument memory is
    // overwritten.
    const std::string location(arg.substr(start));
    if (!is_ledger_server(location)) continue;
    const std::string shown = shown_ledger_location(location);
    if (shown == location) continue;
    char* text = argv[i] + start;
    const size_t room = location.size();
    // Clears the whole location before writing, so no tail of the password survives a shorter
    // shown form. With 40 characters of location and 36 shown, 4 zero bytes remain at the end;
    // with 44 shown, the last 4 are cut. The writes stay within the argument's own length and
    // leave its terminator in place.
    std::fill(text, text + room, '\0');
    std::copy_n(shown.begin(), std::min(room, shown.size()), text);
  }
}

std::string ledger_option_problem(const CliArgs& args) {
  if (!args.ledger) return "";
  return ledger_location_problem(*args.ledger, "--ledger");
}

// The recorder's message callback refers to cx, so cx must outlive the recorder. Without --site
// the run is recorded with an empty site name.
std::unique_ptr<CommandRecorder> make_ledger_recorder(const CliContext& cx) {
  if (cx.args.no_ledger) return nullptr;
  LedgerRunContext context{ledger_path(cx.args), ledger_host_name(), ledger_user_name(),
                           cx.args.site.value_or("")};
  return std::make_unique<LedgerRecorder>(std::move(context),
                                          [&cx](const std::string& text) { tell(cx, text); });
}

bool finish_recording(const CliContext& cx, CommandRecorder* recorder) {
  // Gives null for no recorder as well as for one of another type; both count as nothing left to
  // record.
  auto* ledger = dynamic_cast<LedgerRecorder*>(recorder);
  if (!ledger || ledger->flush()) return true;
  // A count above zero means the events now wait in the local ledger. The result is still false,
  // because the ledger the user named does not have them.
  if (const size_t kept = ledger->keep_locally()) {
    tell(cx, "the team ledger did not take " + std::to_string(kept) +
                 (kept == 1 ? " event" : " events") + " of this run in time; " +
                 (kept == 1 ? "it is" : "they are") + " kept in the local ledger " +
                 ledger->local_path() + ", and `qorvemo ledger push " +
                 shown_ledger_location(ledger_path(cx.args)) + "` sends " +
                 (kept == 1 ? "it" : "them"));
    return false;
  }
  // Reached when nothing was kept locally, so these events are lost to the ledger and are listed
  // one by one.
  const std::vector<LedgerEvent>& left = ledger->unrecorded();
  std::string text = "the ledger could not record " + std::to_string(left.size()) +
                     (left.size() == 1 ? " event" : " events") +
                     " of this run; they are not in it:";
  for (const LedgerEvent& e : left) text += "\n  " + unrecorded_event_text(e);
  tell(cx, text);
  return false;
}

// A date that does not parse ends the command, rather than silently widening the selection to the
// whole ledger. An absent --site leaves the query's site unset.
int ledger_selection(const CliContext& cx, const char* command, LedgerQuery* query) {
  const CliArgs& a = cx.args;
  if (a.since) {
    query->since = parse_history_since(*a.since);
    if (!query->since)
      return usage(cx, "--since takes YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS] in UTC (got \"" +
                           *a.since + "\")", command);
  }
  query->site = a.site;
  return kExitOk;
}

int read_ledger_events(const CliContext& cx, const char* command, const LedgerQuery& query,
                       std::vector<LedgerEvent>* events) {
  const std::string path = ledger_path(cx.args);
  if (path.empty()) return usage(cx, "the ledger has no place: give --ledger PATH", command);
  const LedgerOpen opened = open_ledger(path, false);
  std::string problem = opened.problem;
  std::vector<UnreadableEvent> unreadable;
  // Reads just after a successful open, since opened.ledger is used without a further test. Either
  // failure ends up in problem, so one check below serves both.
  if (problem.empty()) problem = opened.ledger->read(query, events, &unreadable);
  if (!problem.empty()) {
    tell(cx, "cannot read the ledger: " + problem);
    return kExitLedger;
  }
  // The command goes on with the others: a row nobody can remove must not stop every reader.
  if (!unreadable.empty()) tell(cx, std::string(command) + ": " + unreadable_events_text(unreadable));
  return kExitOk;
}

int cmd_history(const CliContext& cx) {
  const CliArgs& a = cx.args;
  LedgerQuery query;
  // Without ADDRESS the query's address stays unset and the history is not narrowed to one sensor.
  if (!a.address_text.empty()) {
    query.address = parse_sensor_address(a.address_text);
    if (!query.address)
      return usage(cx, "ADDRESS must be exactly eight hexadecimal digits, e.g. 0012ab34 (got \"" +
                           a.address_text + "\")");
  }
  if (const int rc = ledger_selection(cx, "history", &query)) return rc;
  std::vector<LedgerEvent> events;
  if (const int rc = read_ledger_events(cx, "history", query, &events)) return rc;
  std::string text;
  if (a.json) {
    text = history_json(events);
  } else {
    for (const LedgerEvent& e : events) text += history_line(e) + "\n";
  }
  print_result(cx, text);
  return kExitOk;
}

std::string ledger_build_text() {
  std::string text = "ledger: SQLite " + ledger_sqlite_version();
  // An empty client version leaves the team ledger out of the text.
  if (const std::string pq = ledger_libpq_version(); !pq.empty())
    text += ", team ledger: PostgreSQL client " + pq;
  return text;
}

}  // namespace qv
