/*
 * Turns a site plan, the findings of a check and the progress of a run into the rows, colours and
 * summary line of the Site dialog's table, and carries out those jobs for the window. Opening a
 * plan stores it and makes one view row per plan row. A check rebuilds the view from the stored
 * plan, while a run changes the rows of the view it is handed in place. Rows are paired by index
 * throughout, so views and results must keep the plan's order. Check and run do nothing until a
 * plan has been opened.
 */
#include "site/window_site.h"

#include <optional>
#include <string>
#include <utility>

#include "ledger/window_record.h"
#include "sensor/device_list.h"

namespace qv {

namespace {

// Cuts after the last slash of either kind, so "plans\north/a.csv" gives "a.csv". A path without a
// slash comes back whole, and one that ends in a slash gives an empty name.
std::string file_name_of(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The four empty cells hold the places that a check or a run fills in later.
SiteTableRow planned_row(const SiteRow& row) {
  return {{std::to_string(row.row), hex_address(row.address), row.name,
           std::to_string(row.channel), "", "", "", ""},
          SiteRowColour::kPlanned};
}

// Looked up by header text, so these four cells are found wherever the header list puts them.
// planned_row fills its cells by position instead and must be kept in step with that list.
constexpr size_t kState = site_column("State"), kRssi = site_column("RSSI"),
                 kFirmware = site_column("Firmware"), kDetails = site_column("Details");
static_assert(kDetails < kSiteHeaders.size(), "every cell the views fill has its header");

// A dry run's changes share the colour of a checked row that differs. A pending row leaves the
// switch and takes the planned colour.
SiteRowColour run_colour(RowState state) {
  switch (state) {
    case RowState::kWorking:
      return SiteRowColour::kWorking;
    case RowState::kDone:
      return SiteRowColour::kDone;
    case RowState::kWouldChange:
      return SiteRowColour::kDiffers;
    case RowState::kFailed:
      return SiteRowColour::kFailed;
    case RowState::kPending:
      break;
  }
  return SiteRowColour::kPlanned;
}

// Only 1 takes the singular: 0 gives "0 sensors".
std::string count_text(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

SiteView planned_site_view(const SitePlan& plan) {
  SiteView view;
  view.title = std::string(kSiteDialogTitle) + " - " + file_name_of(plan.path);
  for (const SiteRow& row : plan.rows) view.rows.push_back(planned_row(row));
  view.summary = count_text(plan.rows.size(), "sensor", "sensors") + " on " +
                 count_text(plan.channels().size(), "channel", "channels") + ", not checked yet";
  return view;
}

SiteView checked_site_view(const SitePlan& plan, const SiteCheck& check) {
  SiteView view = planned_site_view(plan);
  size_t at_target = 0, missing = 0;
  // The double bound keeps the loop inside both lists should their lengths differ.
  for (size_t i = 0; i < check.rows.size() && i < view.rows.size(); ++i) {
    const RowCheck& c = check.rows[i];
    SiteTableRow& row = view.rows[i];
    row.cells[kRssi] = c.found ? std::to_string(c.found->rssi) : "-";
    row.cells[kFirmware] = check_firmware_text(c);
    row.cells[kDetails] = check_settings_text(c);
    // Must be tested first: a sensor that was not found counts as missing, not as differing.
    if (!c.found) {
      row.cells[kState] = "missing";
      row.colour = SiteRowColour::kMissing;
      ++missing;
    } else if (c.at_target()) {
      row.cells[kState] = "found";
      row.colour = SiteRowColour::kFound;
      ++at_target;
    } else {
      row.cells[kState] = "differs";
      row.colour = SiteRowColour::kDiffers;
    }
  }
  // unplanned_channels runs parallel to unplanned: entry i is the channel of sensor i, so it must
  // be at least as long.
  for (size_t i = 0; i < check.unplanned.size(); ++i) {
    const DeviceRecord& r = check.unplanned[i];
    view.unplanned.push_back("Not in the plan: " + hex_address(r.address) + " on channel " +
                             std::to_string(check.unplanned_channels[i]) + ", RSSI " +
                             std::to_string(r.rssi) + ", firmware " + r.firmware_version.data());
  }
  // What is neither at its target nor missing differs: 20 rows with 12 at target and 3 missing
  // leave 5.
  const size_t differ = check.rows.size() - at_target - missing;
  view.summary = std::to_string(at_target) + " of " + std::to_string(check.rows.size()) +
                 " rows at their target, " + std::to_string(differ) + " differ, " +
                 std::to_string(missing) + " missing";
  if (!check.unplanned.empty())
    view.summary += ", " + count_text(check.unplanned.size(), "sensor", "sensors") +
                    " not in the plan";
  if (check.code != 0)
    view.summary += " (the check stopped: error " + std::to_string(check.code) + ")";
  return view;
}

void show_run_row(const RowStatus& status, SiteTableRow* row) {
  row->cells[kState] = std::string(row_state_word(status.state));
  row->cells[kDetails] = row_status_text(status);
  row->colour = run_colour(status.state);
}

namespace {

// Passes a run's row changes on to the window's view and its stop button.
class WatchedRun final : public SiteRunObserver {
 public:
  WatchedRun(SiteView& view, const SiteRunWatch& watch) : view_(view), watch_(watch) {}
  void row_changed(size_t index, const std::vector<RowStatus>& rows) override {
    if (index >= view_.rows.size()) return;
    show_run_row(rows[index], &view_.rows[index]);
    if (watch_.changed) watch_.changed(view_);
  }
  // Without a callback the answer is no, and the run goes on.
  bool stop_requested() override { return watch_.stop_requested && watch_.stop_requested(); }

 private:
  SiteView& view_;
  const SiteRunWatch& watch_;
};

// Keeps the opened plan between the dialog's jobs, since check and run are not handed one. The
// object is its own SiteAccess, so the pointer from site_jobs is valid only as long as the record
// lives.
class SiteWindowRecord final : public LedgerWindowRecord, public SiteAccess {
 public:
  using LedgerWindowRecord::LedgerWindowRecord;

  SiteAccess* site_jobs() override { return this; }

  // Returns the problem as text, or an empty string on success. On failure the view and a plan
  // opened earlier stay as they were.
  std::string open_plan(const std::string& path, SiteView* view) override {
    SitePlanParse parsed = load_site_plan(path, system_plan_sources());
    if (!parsed.plan) return parsed.error;
    plan_ = std::move(*parsed.plan);
    *view = planned_site_view(*plan_);
    return "";
  }

  void check(StickSession& session, SiteView* view) override {
    if (!plan_) return;
    std::vector<LedgerEvent> events;
    // On failure the summary already names the problem, and the table's rows stay untouched.
    if (!site_events(&events, view)) return;
    *view = checked_site_view(*plan_, check_site(session, *plan_, events));
  }

  void run(StickSession& session, const SiteRunChoice& choice, SiteView* view,
           const SiteRunWatch& watch) override {
    if (!plan_) return;
    std::vector<LedgerEvent> events;
    if (!site_events(&events, view)) return;
    SiteRunOptions options;
    options.dry_run = choice.dry_run;
    options.broadcast = choice.broadcast;
    options.finish_rows = true;  // Stop ends the run between sensors
    // Holds references to the view and the watch, and updates the view's rows while run_site is
    // still working.
    WatchedRun observer(*view, watch);
    const SiteRunResult result =
        run_site(session, *plan_, events, &ledger_recorder(), options, observer);
    // The rows the run did not reach keep what a check showed of them.
    for (size_t i = 0; i < result.rows.size() && i < view->rows.size(); ++i)
      if (result.rows[i].state != RowState::kPending) show_run_row(result.rows[i], &view->rows[i]);
    view->summary = site_run_counts(result);
    if (result.end == SiteRunEnd::kStopped) view->summary += " (stopped)";
  }

 private:
  // The events of the site in effect (of every site when none is named); false, with the
  // problem in the view's summary, when the record cannot be read.
  bool site_events(std::vector<LedgerEvent>* events, SiteView* view) {
    LedgerQuery query;
    if (const std::string& site = ledger_recorder().site(); !site.empty()) query.site = site;
    if (const std::string problem = read(query, events); !problem.empty()) {
      view->summary = "Cannot read the record: " + problem;
      return false;
    }
    return true;
  }

  std::optional<SitePlan> plan_;
};

}  // namespace

std::unique_ptr<RecordAccess> open_site_record(const RecordPlace& place) {
  return std::make_unique<SiteWindowRecord>(place);
}

}  // namespace qv
