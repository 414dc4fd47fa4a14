// `site run`: every sensor of a plan brought to its target, one at a time (there is one radio).
//
// Per row, in the order of the plan's channels (each visited once, the rows of a channel in the
// plan's order):
//   1. A row whose last site-row event says it reached the same target is looked at as any
//      other (steps 2 to 4 find nothing to do when it is still there) and counts as done in an
//      earlier run, unrecorded, when nothing had to be changed; a sensor changed since is
//      worked on again.
//   2. The stick is tuned to the row's channel, which is scanned; the sensor must be found.
//   3. Settings: the profile's parts are read; only the parts with a differing field are
//      written, then read back and compared.
//   4. Firmware, where the sensor runs another version than planned or the planned version is
//      unknown: both settings parts are read, the image is flashed addressed and the update
//      confirmed as `flash` confirms it; the version it runs then must be the planned one (an
//      unknown one becomes known: the ledger holds it from now on). The settings are kept
//      through the update: both parts are read again and the fields the new firmware changed
//      are written back and read back. An image of unknown version that an earlier run sent
//      and never confirmed (it ended between the update and its scan: the ledger's flash has
//      code 0 and no confirmation follows) is not sent again: the update is confirmed by a
//      scan, and the settings that run read before it are kept.
//   5. The row's outcome (done, or failed with its reason) goes to the ledger as a site-row
//      event; the reads, writes, flashes and scans went there as they happened.
// With broadcast, step 4 differs for the rows of a channel that run an application, need an
// image of known version and share it and a PIN with another row there: they wait for the end
// of the channel's rows (their settings read before the update), then as a group are moved to
// a quiet channel (site/site_broadcast.h), each by an addressed channel setting; the scan there
// must find the group and nobody else, else the broadcast is cancelled and each row flashed
// addressed, its reason (delivery_note) said. The image is broadcast, every sensor confirmed by
// the version it runs after one restart wait; who missed it is repaired addressed on the quiet
// channel (in its bootloader a sensor takes no channel setting), all repairs confirmed
// together; then each goes home by a channel setting read back by a scan there, and its
// settings are kept as after any update. A stop while the group is away still brings it home.
// A sensor not on its channel that the ledger's last channel change put elsewhere (a run that
// ended while it was away) is looked for there, repaired there if it is in its bootloader, and
// brought home.
// Between two steps the run asks its observer whether to stop; a stop leaves the row as it is
// (it is not recorded, and the next run looks at it again). With finish_rows it asks only
// between rows. After max_failures failed rows the run ends. With dry_run nothing is written
// or flashed: each row says what it would do.
//
// The run never prints: it reports every change of a row's state to its observer, so a
// terminal table or a window's table can show it. The app layer's boxes (a failure's "Error
// %d") are kept from the user while it runs: the row's reason says the same. At the end the
// stick is tuned back to the configurator's channel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/flash_confirmation.h"
#include "app/stick_session.h"
#include "ledger/ledger.h"
#include "ledger/ledger_recorder.h"
#include "site/site_plan.h"

namespace qv {

enum class RowState : uint8_t {
  kPending,      // not worked on (yet): the run ended or stopped before it
  kWorking,      // step says what is under way
  kDone,         // at its target
  kWouldChange,  // dry run: steps say what a run would do
  kFailed,       // reason says why
};
// "pending", "working", "done", "would change", "failed".
std::string_view row_state_word(RowState state);

// How the row's image reached its sensor.
enum class FirmwareDelivery : uint8_t {
  kNone,       // no image was sent
  kAddressed,  // flashed to this sensor alone
  kBroadcast,  // took the channel's broadcast
  kRepaired,   // missed (part of) the broadcast and was flashed addressed afterwards
};
// "", "addressed", "broadcast", "repaired".
std::string_view firmware_delivery_word(FirmwareDelivery delivery);

struct RowStatus {
  const SiteRow* row = nullptr;
  RowState state = RowState::kPending;
  std::string step;                // the step under way, or the last one
  std::vector<std::string> steps;  // what was done (or, dry, would be), in order
  std::string reason;              // kFailed: why
  bool done_before = false;        // kDone from an earlier run (the ledger's site-row)
  FirmwareDelivery delivery = FirmwareDelivery::kNone;
  // With broadcast: why the row's image went addressed although it was in a group, or why it
  // was repaired; empty otherwise.
  std::string delivery_note;
};

class SiteRunObserver {
 public:
  virtual ~SiteRunObserver() = default;
  // rows[index] changed; rows holds every row's status in the plan's order.
  virtual void row_changed(size_t index, const std::vector<RowStatus>& rows) = 0;
  // Asked between steps: true ends the run there.
  virtual bool stop_requested() = 0;
};

struct SiteRunOptions {
  bool dry_run = false;
  unsigned max_failures = 0;  // 0: no limit
  uint32_t restart_wait_s = kRestartWaitS;
  // A stop takes effect between rows only: the row under way is finished first (the window's
  // Stop); otherwise also between the steps of a row (a signal on the command line).
  bool finish_rows = false;
  // The rows of a channel that need the same image (and share a PIN) get it in one broadcast,
  // on a quiet channel they are moved to and back from (site/site_broadcast.h), each confirmed
  // and, where it missed the broadcast, repaired addressed.
  bool broadcast = false;
};

enum class SiteRunEnd : uint8_t {
  kFinished,     // every row was worked on
  kStopped,      // the observer asked to stop
  kMaxFailures,  // max_failures rows failed
};

struct SiteRunResult {
  std::vector<RowStatus> rows;  // in the plan's order
  SiteRunEnd end = SiteRunEnd::kFinished;
  // Every row done (dry: done or would change).
  bool all_done() const;
};

// What a row's table line says of it: the reason of a failure, "stopped after: STEP" with the
// last step done of a row a stop left partway, "at its target (earlier run)", else the step
// under way or last done; once a row of a broadcast group is done, how its image came after
// it: "[broadcast]", "[repaired: WHY]", "[addressed: WHY]".
std::string row_status_text(const RowStatus& status);
// "12 of 20 rows at their target, 3 would change, 2 failed, 1 stopped partway, 2 not run": the
// rows' states; a row a stop left with work done (a flash confirmed) is told apart from the
// rows not run.
std::string site_run_counts(const SiteRunResult& result);

// events: the ledger's, of the site (oldest first); recorder: where the site-row events go
// (none: not recorded).
SiteRunResult run_site(StickSession& session, const SitePlan& plan,
                       const std::vector<LedgerEvent>& events, LedgerRecorder* recorder,
                       const SiteRunOptions& options, SiteRunObserver& observer);

}  // namespace qv
