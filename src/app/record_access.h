// What the window reaches of the technician's record without knowing how it is kept: the
// recorder its StickSession reports to, the site name the recorded events carry, the events
// recorded about one sensor (as the History table shows them), a sensor's last settings write
// and what taking it back would do, and the commissioning certificate written from the record.
//
// The app layer cannot see the record's store (src/ledger stands above it); the front ends'
// start-up opens one (ledger/window_record.h) and hands it to the window's program. A build or
// a run without one hands none, and the window greys its "&Record" popup.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_record.h"
#include "app/settings_difference.h"
#include "settings/settings.h"

namespace qv {

class SiteAccess;

// An event as a row of the History table: the cells under kHistoryHeaders (app/window_ui.h).
struct HistoryRow {
  std::string time;  // UTC, to the second
  std::string site;  // "-": none named
  std::string kind;
  std::string what;  // a short summary of what the event records
};

class RecordAccess {
 public:
  virtual ~RecordAccess() = default;
  // The recorder a StickSession reports to; it lives as long as this object.
  virtual CommandRecorder& recorder() = 0;
  // The site name the events recorded from now on carry; empty: none.
  virtual void set_site(const std::string& site) = 0;
  // The events recorded about the sensor at address, oldest first. Empty on success, else why
  // they cannot be read. Reading creates nothing: a record not yet written reads as empty.
  virtual std::string history(uint32_t address, std::vector<HistoryRow>* rows) = 0;

  // The sensor's last recorded settings write, none when there is none to take back (*why then
  // says why: nothing recorded, or recorded without what it replaced). Empty on success, else
  // why the record cannot be read.
  virtual std::string last_write(uint32_t address, std::optional<RecordedWrite>* write,
                                 std::string* why) = 0;
  // What taking that write back means for a sensor that holds `now` in the write's parts.
  virtual UndoPlan plan_undo(const std::optional<RecordedWrite>& write,
                             const SensorSettings& now) = 0;

  // The file name extensions of the certificate formats this build writes ("pdf", "html",
  // "csv"; no "pdf" where it has no cairo), in the order to offer them.
  virtual std::vector<std::string> report_extensions() = 0;
  // Writes the commissioning certificate of the events recorded at site (empty: every site) to
  // path, in the format its extension names. Empty on success with *outcome saying what it
  // holds ("3 sensors, 2 flashed, 1 confirmed"), else why not.
  virtual std::string write_report(const std::string& site, const std::string& path,
                                   std::string* outcome) = 0;

  // The site jobs this record runs (app/site_window.h); none where the build has none.
  virtual SiteAccess* site_jobs() { return nullptr; }

  // The events recorded since the record last failed that it could not write yet, one line
  // each (time, kind, sensor), oldest first: empty while it records. Kept events are written
  // with the next event the record takes.
  virtual std::vector<std::string> unrecorded() const { return {}; }
  // Tries once more to write what is kept; true when nothing is left unrecorded.
  virtual bool flush() { return true; }
  // After a flush that failed, at the window's end: moves what is kept into the local record
  // when the window records into a team server; the sentence that says where it went and how it
  // reaches the team, empty when nothing was moved.
  virtual std::string keep_locally() { return ""; }
  // Called whenever unrecorded() may have changed.
  virtual void set_on_recording_change(std::function<void()> /*changed*/) {}
};

// Where the window records, from its command line: the file (empty: the record's default
// place), and how it tells the user, once, what it could not record.
struct RecordPlace {
  std::string path;
  std::function<void(const std::string& text)> tell;
};

// What opens the window's record, given by the front end that can: none when it has none.
using RecordOpener = std::function<std::unique_ptr<RecordAccess>(const RecordPlace& place)>;

}  // namespace qv
