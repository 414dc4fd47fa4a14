// A site as one job in the window: a site plan opened from the "Si&te" popup, checked and run
// in the Site dialog, its rows as a table whose colours say where each sensor stands.
//
// The app layer cannot see the site module (src/site stands above the record and the app); the
// front ends' record opener hands the window a record that runs site jobs (RecordAccess::
// site_jobs), and the window's model drives them through SiteAccess and shows the SiteView it
// fills. Both windows draw the same view: the texts, the headers and the colours are here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct StickSession;

// Where a row stands, as its colour shows it.
enum class SiteRowColour : uint8_t {
  kPlanned,  // not checked or run yet in this dialog
  kFound,    // found and at its target
  kMissing,  // not found on its channel
  kDiffers,  // found, but its firmware or settings differ from the plan (or a dry run would
             // change it)
  kWorking,  // the run works on it now
  kDone,     // the run brought it to its target (now or in an earlier run)
  kFailed,   // the run failed on it; the details say why
};

// The row's background, 0xRRGGBB: light tints, so that black text stays readable.
constexpr uint32_t site_row_rgb(SiteRowColour colour) {
  switch (colour) {
    case SiteRowColour::kFound:
      return 0xDDF0D5;
    case SiteRowColour::kMissing:
      return 0xD9D9D9;
    case SiteRowColour::kDiffers:
      return 0xFFEFB3;
    case SiteRowColour::kWorking:
      return 0xCFE2F7;
    case SiteRowColour::kDone:
      return 0xA9DC93;
    case SiteRowColour::kFailed:
      return 0xF4B4B4;
    case SiteRowColour::kPlanned:
      break;
  }
  return 0xFFFFFF;
}

inline constexpr auto kSiteHeaders = std::to_array<std::string_view>(
    {"Row", "Address", "Name", "Channel", "State", "RSSI", "Firmware", "Details"});
// The column under a header of kSiteHeaders.
constexpr size_t site_column(std::string_view header) {
  size_t i = 0;
  while (i < kSiteHeaders.size() && kSiteHeaders[i] != header) ++i;
  return i;
}

struct SiteTableRow {
  std::vector<std::string> cells;  // under kSiteHeaders
  SiteRowColour colour = SiteRowColour::kPlanned;
  bool operator==(const SiteTableRow&) const = default;
};

// What the Site dialog shows: a row per plan row in the plan's order, the sensors found that
// the plan does not name (a line each), and a line that sums up the last check or run.
struct SiteView {
  std::string title;  // "Site - <plan file>"
  std::vector<SiteTableRow> rows;
  std::vector<std::string> unplanned;
  std::string summary;
  bool running = false;  // a check or run goes on: only Stop takes input
};

inline constexpr std::string_view kSiteDialogTitle = "Site";
inline constexpr std::string_view kSiteCheckText = "&Check";
inline constexpr std::string_view kSiteDryRunText = "&Dry Run";
inline constexpr std::string_view kSiteRunText = "&Run";
inline constexpr std::string_view kSiteStopText = "&Stop";
inline constexpr std::string_view kSiteBroadcastText = "&Broadcast where safe";
inline constexpr std::string_view kSiteCloseText = "Close";
inline constexpr std::string_view kSitePlanDialogTitle = "Open Site Plan";

// Asked before a run writes and flashes (the command line's `site run` asks it too).
inline std::string site_run_question(size_t rows) {
  return "Bring the " + std::to_string(rows) +
         " sensors of the plan to their targets (settings written, firmware flashed where it "
         "differs) ?";
}

// How Run and Dry Run go: which of the two was pressed, and the dialog's "Broadcast where safe"
// box (off whenever the dialog opens), the command line's `site run --broadcast`: a channel's
// image is sent once, by broadcast, to its rows that need it, where the run finds that safe;
// a dry run tells which rows it would send it to.
struct SiteRunChoice {
  bool dry_run = false;
  bool broadcast = false;
};

// What a run tells the window while it goes on.
struct SiteRunWatch {
  // The view changed (a row's state or step): redraw it now.
  std::function<void(const SiteView& view)> changed;
  // Asked between steps: true ends the run there, leaving the row as it is.
  std::function<bool()> stop_requested;
};

// The site jobs of the window's record. One plan is open at a time.
class SiteAccess {
 public:
  virtual ~SiteAccess() = default;
  // Opens the plan at path (CSV or JSON, its profile and firmware files read and checked now)
  // and fills view with its rows, none checked. Empty on success, else why not, naming the row
  // and column ("row 3, column channel: ..."); the plan open before stays open then.
  virtual std::string open_plan(const std::string& path, SiteView* view) = 0;
  // Checks the open plan on the session's stick: every channel it names is scanned and each
  // sensor found read in its profile's parts; nothing is written. The view's rows are found,
  // missing or differs; the sensors not in the plan are listed. What the record knows of the
  // site name in effect (RecordAccess::set_site) gives the planned versions.
  virtual void check(StickSession& session, SiteView* view) = 0;
  // Brings every sensor of the open plan to its target (a dry run: says what it would do), one
  // at a time, but with choice.broadcast a channel's image to its rows at once where that is
  // safe; records into the record with the site name in effect; a second run goes on with what
  // is not done. watch.changed sees every change of a row.
  virtual void run(StickSession& session, const SiteRunChoice& choice, SiteView* view,
                   const SiteRunWatch& watch) = 0;
};

// The Site dialog as the window's model runs it: the widgets show view() and call the buttons'
// operations, each of which returns when its work is over.
class SiteDialog {
 public:
  virtual ~SiteDialog() = default;
  virtual const SiteView& view() const = 0;
  // Check: as SiteAccess::check.
  virtual void check() = 0;
  // Run and Dry Run: Run asks first (site_run_question); then as SiteAccess::run.
  virtual void run(const SiteRunChoice& choice) = 0;
};

}  // namespace qv
