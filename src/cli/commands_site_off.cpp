// A build without the ledger has no site work: a site run resumes from the ledger and records
// every row in it. The commands say so.
#include <cstdio>

#include "cli/cli_context.h"
#include "cli/exit_codes.h"

namespace qv {

namespace {

int no_site(const CliContext& cx) {
  std::fprintf(cx.io.err, "qorvemo: site: this build has no ledger, which the site work needs\n");
  std::fflush(cx.io.err);
  return kExitLedger;
}

}  // namespace

int prepare_site_plan(const CliContext& cx) { return no_site(cx); }
int prepare_site_run(const CliContext& cx) { return no_site(cx); }
int cmd_site_check(const CliContext& cx) { return no_site(cx); }
int cmd_site_run(const CliContext& cx) { return no_site(cx); }
int cmd_site_export(const CliContext& cx) { return no_site(cx); }
int cmd_site_channels(const CliContext& cx) { return no_site(cx); }

}  // namespace qv
