// `qorvemo ledger push|pull URL`: the local ledger and the team's joined, each side taking the
// events it lacks (ledger/ledger_sync.h). No stick.
#include <string>

#include "cli/cli_ledger.h"
#include "cli/exit_codes.h"
#include "ledger/ledger.h"
#include "ledger/ledger_sync.h"

namespace qv {

namespace {

std::string events_text(size_t n) { return std::to_string(n) + (n == 1 ? " event" : " events"); }

// push: the local ledger's events to the team's; else the team's to the local one.
int sync(const CliContext& cx, bool push) {
  const CliArgs& a = cx.args;
  const std::string way = push ? "push" : "pull";
  const std::string verb = push ? "pushed" : "pulled";
  auto fail = [&](const std::string& problem) {
    tell(cx, "ledger " + way + ": " + problem);
    return kExitLedger;
  };
  const std::string local = ledger_path(a);
  if (local.empty()) return fail("the local ledger has no place: give --ledger PATH");
  // Nothing to send is no success: a mistyped --ledger would otherwise look like a push that
  // found the team up to date.
  if (push && !is_ledger_server(local) && ledger_file_missing(local)) {
    tell(cx, "ledger push: there is no ledger at " + local + " (nothing was ever recorded "
             "there; --ledger PATH names the file to push)");
    return kExitUsage;
  }
  // The side that sends first, without creating it (one never written sends nothing); the
  // side that receives is created, once the other could be reached.
  LedgerOpen from = open_ledger(push ? local : a.team_ledger, false);
  if (!from.problem.empty()) return fail(from.problem);
  LedgerOpen to = open_ledger(push ? a.team_ledger : local, true);
  if (!to.problem.empty()) return fail(to.problem);

  Ledger& source = *from.ledger;
  Ledger& target = *to.ledger;
  LedgerQuery query;
  query.site = a.site;
  LedgerCopyCount count;
  const std::string problem = copy_missing_events(source, target, query, &count);
  // Each event refused at the door, by its id: the rest went, and the next run refuses it again.
  for (const UnreadableEvent& r : count.refused)
    tell(cx, "ledger " + way + ": event " + valid_utf8(r.id) + " refused: " + r.why);
  if (!problem.empty() && count.missing == 0) return fail(problem);  // before anything was sent
  if (!problem.empty()) {
    // Whole batches landed; the next run compares again and sends only the rest.
    return fail("stopped after " + std::to_string(count.copied) + " of " +
                events_text(count.missing) + " (" + problem + "); " + way +
                " again to " + (push ? "send" : "bring") + " the rest");
  }
  const std::string refused =
      count.refused.empty() ? "" : ", " + std::to_string(count.refused.size()) + " refused";
  print_result(cx, verb + " " + events_text(count.copied) + " (" + std::to_string(count.already) +
                       " already there" + refused + ")\n");
  return kExitOk;
}

}  // namespace

int cmd_ledger_push(const CliContext& cx) { return sync(cx, true); }

int cmd_ledger_pull(const CliContext& cx) { return sync(cx, false); }

}  // namespace qv
