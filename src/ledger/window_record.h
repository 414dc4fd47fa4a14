// The window's record (app/record_access.h) kept in the technician's ledger: the window's
// session reports to a LedgerRecorder as the command line's does; History, Undo Last Change and
// Commissioning Report read the same file, by the rules of `history`, `undo` and `report`.
#pragma once

#include <memory>

#include "app/record_access.h"

namespace qv {

// The record at place.path, or at default_ledger_path() when that is empty, recording as this
// computer's user. Nothing is opened or created before the first event or the first history.
std::unique_ptr<RecordAccess> open_ledger_record(const RecordPlace& place);

}  // namespace qv
