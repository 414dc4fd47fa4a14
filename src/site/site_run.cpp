#include "site/site_run.h"

#include <algorithm>
#include <map>

#include "app/operations.h"
#include "app/settings_difference.h"
#include "app/settings_profile.h"
#include "app/ui.h"
#include "ledger/recorded_settings.h"
#include "link/result_codes.h"
#include "site/site_check.h"
#include "site/site_ledger.h"
#include "site/site_radio.h"

namespace qv {

std::string_view row_state_word(RowState state) {
  switch (state) {
    case RowState::kPending:
      return "pending";
    case RowState::kWorking:
      return "working";
    case RowState::kDone:
      return "done";
    case RowState::kWouldChange:
      return "would change";
    case RowState::kFailed:
      return "failed";
  }
  return "";
}

bool SiteRunResult::all_done() const {
  return std::all_of(rows.begin(), rows.end(), [](const RowStatus& r) {
    return r.state == RowState::kDone || r.state == RowState::kWouldChange;
  });
}

namespace {

// A row a stop left with some of its work done (a flash confirmed, settings written): not at
// its target, and not untouched either.
bool stopped_partway(const RowStatus& s) {
  return s.state == RowState::kPending && !s.steps.empty();
}

}  // namespace

std::string row_status_text(const RowStatus& s) {
  if (s.state == RowState::kFailed) return s.reason;
  if (stopped_partway(s)) return "stopped after: " + s.steps.back();
  return s.done_before ? "at its target (earlier run)" : s.step;
}

std::string site_run_counts(const SiteRunResult& r) {
  size_t done = 0, failed = 0, partway = 0, pending = 0, would = 0;
  for (const RowStatus& s : r.rows) {
    done += s.state == RowState::kDone;
    failed += s.state == RowState::kFailed;
    partway += stopped_partway(s);
    pending += s.state == RowState::kPending && !stopped_partway(s);
    would += s.state == RowState::kWouldChange;
  }
  std::string text =
      std::to_string(done) + " of " + std::to_string(r.rows.size()) + " rows at their target";
  if (would) text += ", " + std::to_string(would) + " would change";
  if (failed) text += ", " + std::to_string(failed) + " failed";
  if (partway) text += ", " + std::to_string(partway) + " stopped partway";
  if (pending) text += ", " + std::to_string(pending) + " not run";
  return text;
}

namespace {

// The UI while the run goes on: the boxes the app layer's commands show are kept (the row's
// reason tells the same), questions are answered Yes (the run was confirmed as a whole),
// progress becomes the row's step, and a stop is asked of the run's observer too.
class RunUi final : public Ui {
 public:
  RunUi(Ui& outer, SiteRunObserver& observer, std::function<void(const Progress&)> progress)
      : outer_(outer), observer_(observer), progress_(std::move(progress)) {}
  BoxAnswer message_box(std::string_view, std::string_view, BoxIcon, BoxButtons buttons) override {
    return buttons == BoxButtons::YesNo ? BoxAnswer::Yes : BoxAnswer::Ok;
  }
  void set_status(StatusPart, std::string_view) override {}
  void peek() override { outer_.peek(); }
  void set_wait_cursor(bool) override {}
  bool stop_requested() override { return outer_.stop_requested() || observer_.stop_requested(); }
  void progress(const Progress& step) override { progress_(step); }

 private:
  Ui& outer_;
  SiteRunObserver& observer_;
  std::function<void(const Progress&)> progress_;
};

std::string error_text_of(const std::string& what, int rc) {
  return what + " failed (error " + std::to_string(rc) + ")";
}

std::string field_names(const SettingsDifference& d) {
  std::string names;
  for (const FieldDifference& f : d.fields)
    names += (names.empty() ? "" : ", ") + std::string(f.field->name);
  return names;
}

std::string fields_text(size_t n) { return std::to_string(n) + (n == 1 ? " field" : " fields"); }

// Why a step failed; the row stops there.
struct StepFailure {
  std::string reason;
};

class Run {
 public:
  Run(StickSession& session, const SitePlan& plan, const std::vector<LedgerEvent>& events,
      LedgerRecorder* recorder, const SiteRunOptions& options, SiteRunObserver& observer)
      : session_(session),
        plan_(plan),
        events_(events),
        recorder_(recorder),
        options_(options),
        observer_(observer) {
    for (const SiteRow& row : plan.rows) {
      RowStatus status;
      status.row = &row;
      result_.rows.push_back(std::move(status));
    }
  }

  SiteRunResult go() {
    const uint8_t home = session_.stick.ConfiguratorChannel;
    {
      RunUi run_ui(ui(), observer_, [this](const Progress& p) { on_progress(p); });
      const ScopedUi scoped(run_ui);
      work_rows();
    }
    // Outside the run's UI, so that a tuning back that fails is told as any other.
    (void)tune_back(session_, home);
    return std::move(result_);
  }

 private:
  void work_rows() {
    unsigned failures = 0;
    for (const uint8_t channel : plan_.channels()) {
      scanned_ = false;
      for (size_t i = 0; i < plan_.rows.size(); ++i) {
        if (plan_.rows[i].channel != channel) continue;
        if (ui().stop_requested()) {
          result_.end = SiteRunEnd::kStopped;
          break;
        }
        work_row(i);
        if (result_.rows[i].state == RowState::kFailed && options_.max_failures != 0 &&
            ++failures >= options_.max_failures) {
          result_.end = SiteRunEnd::kMaxFailures;
          break;
        }
      }
      if (result_.end != SiteRunEnd::kFinished) break;
    }
  }

  // Between two steps of a row: a stop there leaves the row as it is, unless rows are to be
  // finished first (the row boundary asks the UI itself).
  bool stop() { return !options_.finish_rows && ui().stop_requested(); }

  void show(size_t i) { observer_.row_changed(i, result_.rows); }

  void step(size_t i, std::string text) {
    result_.rows[i].step = std::move(text);
    show(i);
  }

  void done_step(size_t i, std::string text) {
    result_.rows[i].steps.push_back(text);
    step(i, std::move(text));
  }

  void on_progress(const Progress& p) {
    if (!current_ || p.total == 0) return;
    step(*current_, "flashing: block " + std::to_string(p.done) + " of " + std::to_string(p.total));
  }

  void work_row(size_t i) {
    RowStatus& status = result_.rows[i];
    const SiteRow& row = *status.row;
    current_ = i;
    would_change_ = false;
    changed_ = false;
    status.state = RowState::kWorking;
    // A row an earlier run brought to its target is looked at all the same: the sensor may have
    // been changed since (set back to old firmware, its settings edited). It counts as done
    // before only when this run's scan and settings read find it still at its target.
    const bool reached_before = !options_.dry_run && row_reached_target(events_, row);
    step(i, "looking for the sensor on channel " + std::to_string(row.channel));
    bool stopped = false;
    std::optional<StepFailure> failure = bring_to_target(i, &stopped);
    current_.reset();
    if (stopped) {
      status.state = RowState::kPending;
      step(i, "stopped");
      return;
    }
    if (failure) {
      status.state = RowState::kFailed;
      status.reason = failure->reason;
    } else {
      status.state = would_change_ ? RowState::kWouldChange : RowState::kDone;
    }
    if (reached_before && !failure && !changed_) {
      // Nothing to record: the ledger's site-row still tells the truth.
      status.done_before = true;
      show(i);
      return;
    }
    if (reached_before && changed_)
      status.steps.insert(status.steps.begin(), "changed since an earlier run reached the target");
    show(i);
    if (!options_.dry_run && recorder_)
      recorder_->record_event(
          session_, std::string(kSiteRowKind), row.address,
          site_row_payload(plan_.path, row, !failure, status.reason, status.steps), "site row");
  }

  // The sensor's scan record on its channel; the channel is scanned once per visit, and again
  // for a sensor the first scan missed.
  std::optional<DeviceRecord> find(const SiteRow& row, StepFailure* failure) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!scanned_ || attempt == 1) {
        if (const int rc = visit_channel(session_, row.channel)) {
          failure->reason = error_text_of("the scan of channel " + std::to_string(row.channel), rc);
          return std::nullopt;
        }
        scanned_ = true;
      }
      if (std::optional<DeviceRecord> found = scanned_record(session_, row.address)) return found;
    }
    failure->reason = "not found by the scan on channel " + std::to_string(row.channel);
    return std::nullopt;
  }

  std::optional<StepFailure> bring_to_target(size_t i, bool* stopped) {
    const SiteRow& row = *result_.rows[i].row;
    StepFailure failure;
    std::optional<DeviceRecord> found = find(row, &failure);
    if (!found) return failure;
    const RowPin pin(session_, row);
    // A sensor in its bootloader has no settings to read: they come after its firmware.
    const bool settings_first = !found->in_bootloader;
    if (row.profile && settings_first) {
      if (std::optional<StepFailure> f = apply_profile(i, *found)) return f;
    }
    if (!row.firmware_path.empty()) {
      if (stop()) return (*stopped = true, std::nullopt);
      if (std::optional<StepFailure> f = update_firmware(i, found, stopped); f || *stopped)
        return f;
    }
    if (row.profile && !settings_first) {
      if (options_.dry_run) {
        // Its settings can be read once it runs an application.
        would_change_ = true;
        done_step(i, "would put the profile on after the update");
        return std::nullopt;
      }
      if (stop()) return (*stopped = true, std::nullopt);
      if (std::optional<StepFailure> f = apply_profile(i, *found)) return f;
    }
    return std::nullopt;
  }

  // Writes the parts of `target` where `fields` differ, reads them back; a failure or a field
  // read back otherwise makes the reason.
  std::optional<StepFailure> write_and_verify(const DeviceRecord& found,
                                              const SensorSettings& target,
                                              const SettingsPartSet& parts,
                                              const std::string& what) {
    for (const SettingsPart part : {SettingsPart::kBasic, SettingsPart::kAdvanced}) {
      if (!parts.has(part)) continue;
      session_.sensor_settings = target;
      changed_ = true;
      if (const int rc = command_save_settings(session_, found, part))
        return StepFailure{error_text_of(
            what + ": the write of the " + std::string(settings_part_name(part)) + " part", rc)};
    }
    for (const SettingsPart part : {SettingsPart::kBasic, SettingsPart::kAdvanced}) {
      if (!parts.has(part)) continue;
      if (const int rc = command_read_settings(session_, found, part))
        return StepFailure{error_text_of(what + ": the read back", rc)};
      const SettingsDifference kept = settings_difference(session_.sensor_settings, target, part);
      if (!kept.empty()) return StepFailure{what + ": read back differs in " + field_names(kept)};
    }
    return std::nullopt;
  }

  std::optional<StepFailure> apply_profile(size_t i, const DeviceRecord& found) {
    const SiteRow& row = *result_.rows[i].row;
    step(i, "reading the settings");
    if (const int rc = read_profile_parts(session_, found, *row.profile))
      return StepFailure{error_text_of("the settings read", rc)};
    const ProfileApplyPlan plan = plan_profile_apply(*row.profile, session_.sensor_settings);
    if (plan.changes.empty()) {
      done_step(i, "settings as planned");
      return std::nullopt;
    }
    const std::string n = fields_text(plan.changes.fields.size());
    if (options_.dry_run) {
      would_change_ = true;
      done_step(i, "would write " + n + ": " + field_names(plan.changes));
      return std::nullopt;
    }
    step(i, "writing " + n);
    if (std::optional<StepFailure> f =
            write_and_verify(found, plan.target, plan.writes, "settings"))
      return f;
    done_step(i, "settings: " + n + " written (" + field_names(plan.changes) + ")");
    return std::nullopt;
  }

  // Both parts as the sensor holds them now, into *settings.
  int read_all(const DeviceRecord& found, SensorSettings* settings) {
    for (const SettingsPart part : {SettingsPart::kBasic, SettingsPart::kAdvanced}) {
      if (const int rc = command_read_settings(session_, found, part)) return rc;
    }
    *settings = session_.sensor_settings;
    return kOk;
  }

  std::optional<StepFailure> update_firmware(size_t i, std::optional<DeviceRecord>& found,
                                             bool* stopped) {
    const SiteRow& row = *result_.rows[i].row;
    PlannedVersion planned = planned_version(row, events_);
    if (const auto known = learned_.find(row.firmware_crc);
        planned.source == VersionSource::kUnknown && known != learned_.end())
      planned = {known->second, VersionSource::kLedger};
    const FirmwareState state = firmware_state(*found, planned);
    const std::string now = found->firmware_version.data();
    if (state == FirmwareState::kAsPlanned) {
      done_step(i, "firmware as planned (" + now + ")");
      return std::nullopt;
    }
    // An earlier run sent this image and ended before its confirming scan: the sensor running
    // an application again is that scan's evidence, and the image is not sent twice.
    if (planned.source == VersionSource::kUnknown && !found->in_bootloader) {
      if (const std::optional<size_t> flash =
              unconfirmed_flash(events_, row.address, row.firmware_crc))
        return confirm_earlier_flash(i, found, *flash, stopped);
    }
    const std::string wanted = planned.version.empty() ? "its version unknown" : planned.version;
    if (options_.dry_run) {
      would_change_ = true;
      done_step(i, "would flash " + now + " -> " + wanted);
      return std::nullopt;
    }
    // What the sensor holds before the update, to keep it through the update.
    SensorSettings kept{};
    const bool keep = !found->in_bootloader;
    if (keep) {
      step(i, "reading the settings before the update");
      if (const int rc = read_all(*found, &kept))
        return StepFailure{error_text_of("the settings read before the update", rc)};
    }
    if (stop()) return (*stopped = true, std::nullopt);
    step(i, "flashing");
    changed_ = true;
    std::vector<FlashedSensor> sensors = flash_targets(session_.device_list, &*found, true);
    if (const int rc = command_flash_firmware(session_, &*found, row.firmware_path))
      return StepFailure{error_text_of("the update", rc)};
    step(i, "confirming the update");
    if (const int rc = confirm_flash(session_, sensors, false, options_.restart_wait_s))
      return StepFailure{error_text_of("the scan confirming the update", rc)};
    if (!all_confirmed(sensors))
      return StepFailure{"flashed, not confirmed: the sensor " +
                         flash_problem(sensors.front().outcome, options_.restart_wait_s)};
    found = sensors.front().after;
    const std::string after = found->firmware_version.data();
    if (!planned.version.empty() && after != planned.version)
      return StepFailure{"runs " + after + " after the update, the plan says " + planned.version};
    learned_[row.firmware_crc] = after;
    done_step(i, "firmware " + now + " -> " + after);
    if (keep) {
      if (stop()) return (*stopped = true, std::nullopt);
      if (std::optional<StepFailure> f = keep_settings(i, *found, kept)) return f;
    }
    return std::nullopt;
  }

  // The update events_[flash] recorded, from an earlier run that ended before it was
  // confirmed: confirmed now as a confirmation after an update is (a scan: the addressed sensor
  // runs an application), then the settings that run read before the update are kept.
  std::optional<StepFailure> confirm_earlier_flash(size_t i, std::optional<DeviceRecord>& found,
                                                   size_t flash, bool* stopped) {
    const SiteRow& row = *result_.rows[i].row;
    if (options_.dry_run) {
      would_change_ = true;
      done_step(i, "would confirm the update an earlier run flashed");
      return std::nullopt;
    }
    step(i, "confirming the update an earlier run flashed");
    changed_ = true;
    FlashedSensor flashed;  // this run did not see it before the update
    flashed.address = row.address;
    std::vector<FlashedSensor> sensors = {flashed};
    // The sensor restarted long ago: no wait before the scan.
    if (const int rc = confirm_flash(session_, sensors, false, 0))
      return StepFailure{error_text_of("the scan confirming the earlier update", rc)};
    if (!all_confirmed(sensors))
      return StepFailure{"flashed by an earlier run, not confirmed: the sensor " +
                         flash_problem(sensors.front().outcome, 0)};
    found = sensors.front().after;
    const std::string after = found->firmware_version.data();
    learned_[row.firmware_crc] = after;
    done_step(i, "firmware " + after + " (flashed by an earlier run, confirmed now)");
    // What the earlier run read of the sensor before it flashed.
    std::vector<LedgerEvent> before;
    for (size_t e = 0; e < flash; ++e)
      if (events_[e].address == row.address) before.push_back(events_[e]);
    const RecordedReads reads = last_settings_reads(before);
    if (!reads.parts.has(SettingsPart::kBasic) || !reads.parts.has(SettingsPart::kAdvanced)) {
      done_step(i, "settings before the update not recorded: not compared");
      return std::nullopt;
    }
    if (stop()) return (*stopped = true, std::nullopt);
    return keep_settings(i, *found, reads.settings);
  }

  // After the update: the fields the new firmware changed are written back.
  std::optional<StepFailure> keep_settings(size_t i, const DeviceRecord& found,
                                           const SensorSettings& kept) {
    step(i, "reading the settings after the update");
    SensorSettings now{};
    if (const int rc = read_all(found, &now))
      return StepFailure{error_text_of("the settings read after the update", rc)};
    const SettingsDifference changed = settings_difference(now, kept);
    if (changed.empty()) {
      done_step(i, "settings kept through the update");
      return std::nullopt;
    }
    SensorSettings target = now;
    SettingsPartSet parts;
    for (const FieldDifference& d : changed.fields) {
      target.*(d.field->member) = d.b;
      parts.add(d.field->part);
    }
    const std::string n = fields_text(changed.fields.size());
    step(i, "writing back " + n + " the update reset");
    if (std::optional<StepFailure> f =
            write_and_verify(found, target, parts, "settings after the update"))
      return f;
    done_step(i,
              "settings after the update: " + n + " written back (" + field_names(changed) + ")");
    return std::nullopt;
  }

  StickSession& session_;
  const SitePlan& plan_;
  const std::vector<LedgerEvent>& events_;
  LedgerRecorder* recorder_;
  const SiteRunOptions& options_;
  SiteRunObserver& observer_;
  SiteRunResult result_;
  std::optional<size_t> current_;  // the row worked on
  bool scanned_ = false;           // the current channel was scanned in this visit
  bool would_change_ = false;      // dry: the row worked on would be changed
  bool changed_ = false;           // the row worked on was written to or flashed
  // The versions this run saw an image bring, by its CRC-32 (the ledger holds them too, but the
  // events were read before the run).
  std::map<uint32_t, std::string> learned_;
};

}  // namespace

SiteRunResult run_site(StickSession& session, const SitePlan& plan,
                       const std::vector<LedgerEvent>& events, LedgerRecorder* recorder,
                       const SiteRunOptions& options, SiteRunObserver& observer) {
  return Run(session, plan, events, recorder, options, observer).go();
}

}  // namespace qv
