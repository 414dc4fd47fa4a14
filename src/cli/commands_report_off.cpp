// A build with the ledger but without the commissioning certificate (the Windows build: no
// cairo there): `history` reads the ledger, `report` says why it writes nothing.
#include <cstdio>

#include "cli/cli_ledger.h"
#include "cli/exit_codes.h"

namespace qv {

int cmd_report(const CliContext& cx) {
  std::fprintf(cx.io.err, "qorvemo: report: this build makes no certificates\n");
  std::fflush(cx.io.err);
  return kExitLedger;
}

}  // namespace qv
