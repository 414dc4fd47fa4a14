// The window's record with its site jobs: the ledger's window record (ledger/window_record.h)
// that also opens, checks and runs a site plan for the window (app/site_window.h), by the rules
// of `site check` and `site run`. The Site dialog's table is made here from the check's and the
// run's rows, so both windows draw the same cells and colours.
#pragma once

#include <memory>
#include <vector>

#include "app/record_access.h"
#include "app/site_window.h"
#include "site/site_check.h"
#include "site/site_plan.h"
#include "site/site_run.h"

namespace qv {

// The plan's rows, none checked: address, name and channel, the rest empty.
SiteView planned_site_view(const SitePlan& plan);
// The check's rows: found (at its target), missing or differs, with RSSI, firmware and
// settings; the sensors the plan does not name; a summary line.
SiteView checked_site_view(const SitePlan& plan, const SiteCheck& check);
// A run's row in the view: its state and step (or reason) and colour; the RSSI and firmware a
// check put there stay.
void show_run_row(const RowStatus& status, SiteTableRow* row);

// The window's record (open_ledger_record's) that runs site jobs too.
std::unique_ptr<RecordAccess> open_site_record(const RecordPlace& place);

}  // namespace qv
