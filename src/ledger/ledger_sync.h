// Joining ledgers: a side takes the events whose ids it lacks. Events never change and their
// ids are global, so nothing is merged: `qorvemo ledger push` copies the local ledger's events
// to the team's server, `pull` the server's to the local ledger, the same copy either way.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ledger/ledger.h"

namespace qv {

// Events a copy sends in one append, one transaction each: an interrupted copy leaves whole
// batches behind, and the next copy sends the rest.
inline constexpr size_t kLedgerCopyBatch = 500;

struct LedgerCopyCount {
  size_t missing = 0;  // events of the selection the target lacked before the copy
  size_t copied = 0;   // events the target took (whole batches)
  size_t already = 0;  // events of the selection the target held already
  // Events of the source that no reader could use (ledger_payload.h), refused at the door: the
  // target never holds a row that would break its readers. The others go all the same.
  std::vector<UnreadableEvent> refused;
};

struct LedgerCopyOptions {
  size_t batch = kLedgerCopyBatch;
  // Called after each batch the target took with the number of batches so far (tests use it
  // to take the server away half-way).
  std::function<void(size_t batches)> after_batch;
};

// Copies into target the events of source the query selects whose ids target lacks, oldest
// first, but for those refused (count->refused). Empty on success, else why not; count says
// how far it got either way.
std::string copy_missing_events(Ledger& source, Ledger& target, const LedgerQuery& query,
                                LedgerCopyCount* count, const LedgerCopyOptions& options = {});

}  // namespace qv
