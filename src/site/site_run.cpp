#include "site/site_run.h"

#include <algorithm>
#include <map>
#include <set>

#include "app/operations.h"
#include "app/sensor_commands.h"
#include "app/settings_difference.h"
#include "app/settings_profile.h"
#include "app/ui.h"
#include "ledger/recorded_settings.h"
#include "link/result_codes.h"
#include "site/site_broadcast.h"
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

std::string_view firmware_delivery_word(FirmwareDelivery delivery) {
  switch (delivery) {
    case FirmwareDelivery::kNone:
      return "";
    case FirmwareDelivery::kAddressed:
      return "addressed";
    case FirmwareDelivery::kBroadcast:
      return "broadcast";
    case FirmwareDelivery::kRepaired:
      return "repaired";
  }
  return "";
}

// A row that would change counts as done, since a dry run can take it no further. Rows left
// pending by a stop or by too many failures make this false.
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
  if (s.done_before) return "at its target (earlier run)";
  // How the image came, where a broadcast had a say in it.
  std::string how;
  if (s.delivery == FirmwareDelivery::kBroadcast) how = "broadcast";
  if (s.delivery == FirmwareDelivery::kRepaired) how = "repaired: " + s.delivery_note;
  if (s.delivery == FirmwareDelivery::kAddressed && !s.delivery_note.empty())
    how = "addressed: " + s.delivery_note;
  if (how.empty() || s.state == RowState::kWorking) return s.step;
  return s.step + " [" + how + "]";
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

// A row whose image waits for the channel's broadcast: its sensor's record as last scanned,
// the settings read before the update (keep: it ran an application, so it had some), the
// planned version and the version it ran.
struct Parked {
  size_t i = 0;
  DeviceRecord found;
  SensorSettings kept{};
  bool keep = false;
  PlannedVersion planned;
  std::string now;
};

// A broadcast that this run will not make for a group, and why: its rows are flashed one by one.
struct Cancelled {
  std::string why;
};

std::string channel_text(uint8_t channel) { return "channel " + std::to_string(channel); }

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
    reached_before_.assign(plan.rows.size(), 0);
    changed_.assign(plan.rows.size(), 0);
  }

  SiteRunResult go() {
    // Read before the first visit retunes the stick, since afterwards the session no longer tells
    // where it was.
    const uint8_t home = session_.stick.ConfiguratorChannel;
    {
      // ui() is still the caller's UI at this point, and RunUi keeps it to pass on peeks and stop
      // requests. run_ui is declared before scoped so that it outlives its use.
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
      // The rows of the channel that wait for its broadcast: sent now, unless the run ends here
      // (they are left as they are, their image not sent).
      if (result_.end == SiteRunEnd::kFinished && !ui().stop_requested()) {
        work_parked();
      } else {
        for (const Parked& p : parked_) leave_stopped(p.i);
        parked_.clear();
      }
      if (ui().stop_requested() && result_.end == SiteRunEnd::kFinished)
        result_.end = SiteRunEnd::kStopped;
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

  // Adds to the list that goes into the ledger, where step() alone just replaces the text on show.
  // The copy into steps has to come before the move.
  void done_step(size_t i, std::string text) {
    result_.rows[i].steps.push_back(text);
    step(i, std::move(text));
  }

  void on_progress(const Progress& p) {
    if (p.total == 0) return;
    const std::string blocks = "block " + std::to_string(p.done) + " of " + std::to_string(p.total);
    if (!broadcasting_.empty()) {
      // One redraw for the group: every row of it shows the same block.
      for (const size_t i : broadcasting_)
        result_.rows[i].step = "flashing by broadcast: " + blocks;
      return show(broadcasting_.front());
    }
    if (current_) step(*current_, "flashing: " + blocks);
  }

  void work_row(size_t i) {
    RowStatus& status = result_.rows[i];
    const SiteRow& row = *status.row;
    current_ = i;
    would_change_ = false;
    status.state = RowState::kWorking;
    // A row an earlier run brought to its target is looked at all the same: the sensor may have
    // been changed since (set back to old firmware, its settings edited). It counts as done
    // before only when this run's scan and settings read find it still at its target.
    reached_before_[i] = !options_.dry_run && row_reached_target(events_, row);
    step(i, "looking for the sensor on channel " + std::to_string(row.channel));
    bool stopped = false;
    std::optional<StepFailure> failure = bring_to_target(i, &stopped);
    current_.reset();
    if (!parked_.empty() && parked_.back().i == i && !failure && !stopped) {
      step(i, "waiting for the channel's broadcast");
      return;
    }
    end_row(i, failure, stopped);
  }

  void leave_stopped(size_t i) {
    result_.rows[i].state = RowState::kPending;
    step(i, "stopped");
  }

  // The row's outcome, shown and recorded.
  void end_row(size_t i, const std::optional<StepFailure>& failure, bool stopped) {
    RowStatus& status = result_.rows[i];
    const SiteRow& row = *status.row;
    if (stopped) return leave_stopped(i);
    if (failure) {
      status.state = RowState::kFailed;
      status.reason = failure->reason;
    } else {
      status.state =
          would_change_ || would_change_rows_.count(i) ? RowState::kWouldChange : RowState::kDone;
    }
    if (reached_before_[i] && !failure && !changed_[i]) {
      // Nothing to record: the ledger's site-row still tells the truth.
      status.done_before = true;
      show(i);
      return;
    }
    if (reached_before_[i] && changed_[i])
      status.steps.insert(status.steps.begin(), "changed since an earlier run reached the target");
    show(i);
    if (!options_.dry_run && recorder_)
      recorder_->record_event(
          session_, std::string(kSiteRowKind), row.address,
          site_row_payload(plan_.path, row, !failure, status.reason, status.steps,
                           std::string(firmware_delivery_word(status.delivery)),
                           status.delivery_note),
          "site row");
  }

  // The sensor's scan record on its channel; the channel is scanned once per visit, and again
  // for a sensor the first scan missed. A sensor an earlier run moved away (to broadcast to it
  // on a quiet channel) and did not bring back is looked for there and brought home.
  std::optional<DeviceRecord> find(size_t i, StepFailure* failure) {
    const SiteRow& row = *result_.rows[i].row;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!scanned_ || attempt == 1) {
        if (const int rc = visit_channel(session_, row.channel)) {
          failure->reason = error_text_of("the scan of " + channel_text(row.channel), rc);
          return std::nullopt;
        }
        scanned_ = true;
      }
      if (std::optional<DeviceRecord> found = scanned_record(session_, row.address)) return found;
    }
    const std::optional<uint8_t> moved = recorded_channel_move(events_, row.address);
    if (moved && stick_channel_index(*moved) != stick_channel_index(row.channel))
      return fetch_home(i, *moved, failure);
    failure->reason = "not found by the scan on " + channel_text(row.channel);
    return std::nullopt;
  }

  // Brings the row's sensor back from channel `away`, where an earlier run left it (in its
  // bootloader when that run's broadcast or repair went wrong: it is repaired there first,
  // since a bootloader takes no channel setting). Its record on its own channel.
  std::optional<DeviceRecord> fetch_home(size_t i, uint8_t away, StepFailure* failure) {
    const SiteRow& row = *result_.rows[i].row;
    const std::string home = channel_text(row.channel);
    step(i, "looking on " + channel_text(away) + ", where an earlier run moved it");
    const RowPin pin(session_, row);
    scanned_ = false;  // the home channel's list is gone
    if (const int rc = visit_channel(session_, away)) {
      failure->reason = error_text_of("the scan of " + channel_text(away), rc);
      return std::nullopt;
    }
    std::optional<DeviceRecord> there = scanned_record(session_, row.address);
    if (!there) {
      failure->reason = "not found on " + home + ", nor on " + channel_text(away) +
                        ", where an earlier run moved it";
      return std::nullopt;
    }
    changed_[i] = true;
    if (there->in_bootloader) {
      if (row.firmware_path.empty() || options_.dry_run) {
        failure->reason = "in its bootloader on " + channel_text(away) +
                          ", where an earlier run moved it: it needs its image there first";
        return std::nullopt;
      }
      Parked p{i, *there, {}, false, planned_version(row, events_), there->firmware_version.data()};
      result_.rows[i].delivery = FirmwareDelivery::kRepaired;
      result_.rows[i].delivery_note = "left in its bootloader on " + channel_text(away);
      if (std::optional<StepFailure> f = flash_confirmed(p)) {
        *failure = *f;
        return std::nullopt;
      }
      learned_[row.firmware_crc] = p.found.firmware_version.data();
      done_step(i, "firmware " + p.now + " -> " + std::string(p.found.firmware_version.data()) +
                       " on " + channel_text(away) + " (repaired, left by an earlier run)");
      there = p.found;
    }
    if (options_.dry_run) {
      failure->reason = "on " + channel_text(away) +
                        ", where an earlier run moved it: a run "
                        "brings it back";
      return std::nullopt;
    }
    step(i, "moving back to " + home);
    if (const int rc = move(*there, row.channel)) {
      failure->reason = error_text_of("the move back from " + channel_text(away), rc);
      return std::nullopt;
    }
    if (const int rc = visit_channel(session_, row.channel)) {
      failure->reason = error_text_of("the scan of " + home, rc);
      return std::nullopt;
    }
    scanned_ = true;
    std::optional<DeviceRecord> found = scanned_record(session_, row.address);
    if (!found) {
      failure->reason = "moved back from " + channel_text(away) + ", not found on " + home;
      return std::nullopt;
    }
    done_step(i, "brought back from " + channel_text(away) + ", where an earlier run left it");
    return found;
  }

  // An addressed channel setting; the caller reads it back with a scan on the new channel.
  int move(const DeviceRecord& sensor, uint8_t channel) {
    for (const SensorCommand& c : kSensorCommands) {
      if (c.kind == SensorCommandKind::kSetChannel)
        return command_sensor(session_, c, &sensor, {channel, false});
    }
    return kOk;
  }

  std::optional<StepFailure> bring_to_target(size_t i, bool* stopped) {
    const SiteRow& row = *result_.rows[i].row;
    StepFailure failure;
    std::optional<DeviceRecord> found = find(i, &failure);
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
  std::optional<StepFailure> write_and_verify(size_t i, const DeviceRecord& found,
                                              const SensorSettings& target,
                                              const SettingsPartSet& parts,
                                              const std::string& what) {
    for (const SettingsPart part : {SettingsPart::kBasic, SettingsPart::kAdvanced}) {
      if (!parts.has(part)) continue;
      session_.sensor_settings = target;
      changed_[i] = true;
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
            write_and_verify(i, found, plan.target, plan.writes, "settings"))
      return f;
    done_step(i, "settings: " + n + " written (" + field_names(plan.changes) + ")");
    return std::nullopt;
  }

  // Both parts as the sensor holds them now, into *settings.
  int read_all(const DeviceRecord& found, SensorSettings* settings) {
    // Both reads fill the session's one buffer, which is copied out because later commands
    // overwrite it. On a failure *settings stays as it was.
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
    // A sensor that runs an application can be moved to a quiet channel, and one whose planned
    // version is known can be confirmed by it after a broadcast: such rows wait for the end of
    // the channel, where those that share an image and a PIN get one broadcast.
    const bool may_broadcast =
        options_.broadcast && !found->in_bootloader &&
        (planned.source == VersionSource::kPlan || planned.source == VersionSource::kLedger);
    if (options_.dry_run && !may_broadcast) {
      would_change_ = true;
      done_step(i, "would flash " + now + " -> " + wanted);
      return std::nullopt;
    }
    Parked parked{i, *found, {}, !found->in_bootloader, planned, now};
    if (parked.keep && !options_.dry_run) {
      // What the sensor holds before the update, to keep it through the update.
      step(i, "reading the settings before the update");
      if (const int rc = read_all(*found, &parked.kept))
        return StepFailure{error_text_of("the settings read before the update", rc)};
    }
    if (may_broadcast) {
      parked_.push_back(std::move(parked));
      return std::nullopt;
    }
    if (stop()) return (*stopped = true, std::nullopt);
    return flash_addressed(parked, stopped);
  }

  // A row whose image goes to its sensor alone: flashed, confirmed, checked against the plan,
  // its settings kept. p.found is the sensor's record on the channel the stick is tuned to.
  std::optional<StepFailure> flash_addressed(Parked& p, bool* stopped) {
    if (std::optional<StepFailure> f = flash_confirmed(p)) return f;
    return updated(p, stopped);
  }

  // The image sent to p's sensor alone and the update confirmed: p.found is then the record of
  // the application it runs.
  std::optional<StepFailure> flash_confirmed(Parked& p) {
    const size_t i = p.i;
    const SiteRow& row = *result_.rows[i].row;
    step(i, "flashing");
    changed_[i] = true;
    if (result_.rows[i].delivery != FirmwareDelivery::kRepaired)
      result_.rows[i].delivery = FirmwareDelivery::kAddressed;
    std::vector<AddressedFlash> one = {
        {p.found, flash_targets(session_.device_list, &p.found, true).front()}};
    AddressedFlashSteps steps;
    steps.send = [&](size_t, const DeviceRecord& target) {
      current_ = i;
      const int rc = command_flash_firmware(session_, &target, row.firmware_path);
      current_.reset();
      if (rc == kOk) step(i, "confirming the update");
      return rc;
    };
    // A sensor left in its bootloader is flashed again from there: a step of its own.
    steps.resending = [&](size_t, int resend) {
      done_step(i, flash_resend_reason(resend));
      step(i, "flashing");
    };
    const int rc = flash_addressed_confirmed(session_, one, options_.restart_wait_s, steps);
    const AddressedFlash& f = one.front();
    if (f.update) return StepFailure{error_text_of("the update", f.update)};
    if (rc) return StepFailure{error_text_of("the scan confirming the update", rc)};
    if (f.sensor.outcome != FlashOutcome::kConfirmed)
      return StepFailure{"flashed, not confirmed: the sensor " +
                         flash_problem(f.sensor.outcome, options_.restart_wait_s)};
    p.found = *f.sensor.after;
    return std::nullopt;
  }

  // The sensor runs an application after its update (p.found): the planned version, and the
  // settings it held before.
  std::optional<StepFailure> updated(Parked& p, bool* stopped) {
    const size_t i = p.i;
    const SiteRow& row = *result_.rows[i].row;
    const std::string after = p.found.firmware_version.data();
    if (!p.planned.version.empty() && after != p.planned.version)
      return StepFailure{"runs " + after + " after the update, the plan says " + p.planned.version};
    learned_[row.firmware_crc] = after;
    std::string how;
    if (result_.rows[i].delivery == FirmwareDelivery::kBroadcast) how = " by broadcast";
    if (result_.rows[i].delivery == FirmwareDelivery::kRepaired)
      how = " (repaired after the broadcast)";
    done_step(i, "firmware " + p.now + " -> " + after + how);
    if (p.keep) {
      if (stop()) return (*stopped = true, std::nullopt);
      if (std::optional<StepFailure> f = keep_settings(i, p.found, p.kept)) return f;
    }
    return std::nullopt;
  }

  // ---- the channel's broadcast ----------------------------------------------------------

  void work_parked() {
    std::vector<size_t> waiting;
    for (const Parked& p : parked_) waiting.push_back(p.i);
    for (const BroadcastGroup& g : broadcast_groups(plan_, waiting)) {
      std::vector<Parked*> members;
      for (const size_t i : g.rows)
        for (Parked& p : parked_)
          if (p.i == i) members.push_back(&p);
      if (ui().stop_requested()) {
        for (Parked* m : members) leave_stopped(m->i);
      } else if (members.size() < 2) {
        flash_one(*members.front(), g.channel, "");
      } else {
        broadcast_group(g, members);
      }
    }
    parked_.clear();
  }

  // A row of a group flashed on its own (a group of one, a broadcast cancelled for `why`).
  void flash_one(Parked& m, uint8_t channel, const std::string& why) {
    const size_t i = m.i;
    const SiteRow& row = *result_.rows[i].row;
    const RowPin pin(session_, row);
    result_.rows[i].delivery_note = why;
    const std::string said = why.empty() ? "" : " (addressed: " + why + ")";
    if (options_.dry_run) {
      would_change_rows_.insert(i);
      done_step(i, "would flash " + m.now + " -> " + m.planned.version + said);
      return end_row(i, std::nullopt, false);
    }
    if (!why.empty()) done_step(i, "flashing addressed: " + why);
    bool stopped = false;
    std::optional<StepFailure> failure;
    if (stop()) {
      stopped = true;
    } else if (const int rc = tune_back(session_, channel)) {
      failure = StepFailure{error_text_of("the tuning to " + channel_text(channel), rc)};
    } else {
      failure = flash_addressed(m, &stopped);
    }
    end_row(i, failure, stopped);
  }

  // Two or more rows of one channel that need the same image: moved to a quiet channel, the
  // image broadcast there once the scan finds the group and nobody else, each sensor
  // confirmed (repaired addressed where it missed the broadcast), every one moved back home.
  // A broadcast that cannot be made safely is cancelled with its reason, and the rows are
  // flashed addressed on their own channel.
  void broadcast_group(const BroadcastGroup& g, std::vector<Parked*>& members) {
    const RowPin pin(session_, *result_.rows[members.front()->i].row);
    const std::string others = std::to_string(members.size() - 1);
    if (options_.dry_run) {
      const ChannelUse use = survey_ ? *survey_ : recorded_channel_use(events_);
      const std::optional<uint8_t> quiet = quiet_channel(plan_, events_, use);
      const std::string where =
          quiet ? channel_text(*quiet) : std::string("a quiet channel an RF channel scan finds");
      for (Parked* m : members) {
        would_change_rows_.insert(m->i);
        done_step(m->i, "would flash " + m->now + " -> " + m->planned.version +
                            " by broadcast with " + others + " others, on " + where);
        end_row(m->i, std::nullopt, false);
      }
      return;
    }
    std::optional<Cancelled> cancelled;
    notes_.clear();
    const std::optional<uint8_t> quiet = choose_quiet_channel(members, &cancelled);
    std::vector<Parked*> away;  // sent to the quiet channel (taken or not: an ack may be lost)
    std::map<size_t, StepFailure> failed;
    std::set<size_t> delivered;
    bool stopped = false;
    if (quiet) {
      for (Parked* m : members) {
        if (stop()) {
          stopped = true;
          break;
        }
        step(m->i, "moving to " + channel_text(*quiet) + " for the broadcast");
        changed_[m->i] = true;
        away.push_back(m);
        if (const int rc = move(m->found, *quiet))
          done_step(m->i, error_text_of("the move to " + channel_text(*quiet), rc));
      }
      if (!stopped) cancelled = check_scope(members, *quiet);
      if (!stopped && !cancelled) {
        std::vector<Parked*> there;  // the members the scan found there
        for (Parked* m : members)
          if (!notes_.count(m->i)) there.push_back(m);
        broadcast_to(there, *quiet, &delivered, &failed);
      }
    }
    bring_home(away, quiet.value_or(g.channel), g.channel, &failed);
    for (Parked* m : members) {
      const size_t i = m->i;
      if (const auto f = failed.find(i); f != failed.end()) {
        end_row(i, f->second, false);
      } else if (delivered.count(i)) {
        bool row_stopped = false;
        const std::optional<StepFailure> f2 = updated(*m, &row_stopped);
        end_row(i, f2, row_stopped);
      } else if (stopped || ui().stop_requested()) {
        leave_stopped(i);
      } else if (!m->found.in_bootloader &&
                 m->found.firmware_version.data() == m->planned.version) {
        // It missed the scan on the quiet channel, not the broadcast.
        result_.rows[i].delivery = FirmwareDelivery::kBroadcast;
        bool row_stopped = false;
        const std::optional<StepFailure> f2 = updated(*m, &row_stopped);
        end_row(i, f2, row_stopped);
      } else {
        flash_one(*m, g.channel, cancelled ? cancelled->why : notes_[i]);
      }
    }
  }

  // The quiet channel for the group, from the site's recorded RF channel scans or one made now.
  std::optional<uint8_t> choose_quiet_channel(const std::vector<Parked*>& members,
                                              std::optional<Cancelled>* cancelled) {
    ChannelUse use = survey_ ? *survey_ : recorded_channel_use(events_);
    if (!use.known) {
      for (Parked* m : members) result_.rows[m->i].step = "looking for a quiet channel";
      show(members.front()->i);
      ChannelScanResult scan;
      if (const int rc = command_channel_scan(session_, &scan)) {
        *cancelled = Cancelled{error_text_of("the RF channel scan for a quiet channel", rc)};
        return std::nullopt;
      }
      survey_ = channel_use_of(scan);
      use = *survey_;
      scanned_ = false;  // the channel scan leaves the list empty
    }
    const std::optional<uint8_t> quiet = quiet_channel(plan_, events_, use);
    if (!quiet)
      *cancelled =
          Cancelled{"no quiet channel: every channel is the plan's or a sensor's seen here"};
    return quiet;
  }

  // The scan on the quiet channel must find the group and nobody else: a sensor that is not in
  // the group would take the image too, and a full list may hide one.
  std::optional<Cancelled> check_scope(std::vector<Parked*>& members, uint8_t quiet) {
    const std::string there = channel_text(quiet);
    for (Parked* m : members) result_.rows[m->i].step = "scanning " + there;
    show(members.front()->i);
    scanned_ = false;
    if (const int rc = visit_channel(session_, quiet))
      return Cancelled{error_text_of("the scan of " + there, rc)};
    const DeviceList& list = session_.device_list;
    for (size_t k = 0; k < list.count; ++k) {
      const uint32_t a = list.records[k].address;
      const bool ours = std::any_of(members.begin(), members.end(),
                                    [a](const Parked* m) { return m->found.address == a; });
      if (!ours)
        return Cancelled{"sensor " + hex_address(a) + ", not in the group, answers on " + there};
    }
    if (list.count >= kDeviceListCapacity)
      return Cancelled{"the scan of " + there + " filled the list: others may hear it"};
    size_t answered = 0;
    for (Parked* m : members) {
      if (std::optional<DeviceRecord> r = scanned_record(session_, m->found.address)) {
        m->found = *r;
        ++answered;
        done_step(m->i, "on " + there + " for the broadcast");
      } else {
        notes_[m->i] = "not found on " + there + " after its move";
      }
    }
    if (answered < 2)
      return Cancelled{"only " + std::to_string(answered) + " of the group answered on " + there};
    return std::nullopt;
  }

  // The image broadcast on the quiet channel; then each member judged by what it runs and
  // repaired addressed where it does not run the planned version.
  void broadcast_to(std::vector<Parked*>& members, uint8_t quiet, std::set<size_t>* delivered,
                    std::map<size_t, StepFailure>* failed) {
    const std::string there = channel_text(quiet);
    const std::string& path = result_.rows[members.front()->i].row->firmware_path;
    std::vector<FlashedSensor> sensors;
    for (Parked* m : members) {
      FlashedSensor f;
      f.address = m->found.address;
      f.before = m->found;
      sensors.push_back(f);
      broadcasting_.push_back(m->i);
      result_.rows[m->i].step = "flashing by broadcast on " + there;
    }
    show(members.front()->i);
    const int sent = command_flash_firmware(session_, nullptr, path);
    broadcasting_.clear();
    for (Parked* m : members)
      result_.rows[m->i].step =
          sent ? error_text_of("the broadcast", sent) : "confirming the update";
    show(members.front()->i);
    // Judged whatever the broadcast's code: one cut short leaves sensors in their bootloader.
    int scan = confirm_flash(session_, sensors, true, options_.restart_wait_s);
    if (scan) scan = visit_channel(session_, quiet);
    std::vector<Parked*> missed;
    for (Parked* m : members) {
      const size_t i = m->i;
      std::optional<DeviceRecord> now =
          scan ? std::nullopt : scanned_record(session_, m->found.address);
      if (now && !now->in_bootloader && now->firmware_version.data() == m->planned.version) {
        result_.rows[i].delivery = FirmwareDelivery::kBroadcast;
        m->found = *now;
        delivered->insert(i);
        continue;
      }
      RowStatus& status = result_.rows[i];
      status.delivery = FirmwareDelivery::kRepaired;
      status.delivery_note =
          !now ? "not found after the broadcast"
          : now->in_bootloader
              ? "missed part of the broadcast: in its bootloader"
              : "still runs " + std::string(now->firmware_version.data()) + " after the broadcast";
      if (now) m->found = *now;
      done_step(i, "repairing: " + status.delivery_note);
      missed.push_back(m);
    }
    repair(missed, quiet, delivered, failed);
  }

  // The members the broadcast did not bring to their planned version: flashed addressed on the
  // quiet channel (where nobody else listens; a bootloader cannot be moved), one after the
  // other, then confirmed together after one restart wait; who is still not right gets a
  // second round.
  void repair(std::vector<Parked*> missed, uint8_t quiet, std::set<size_t>* delivered,
              std::map<size_t, StepFailure>* failed) {
    const std::string there = channel_text(quiet);
    std::map<size_t, std::string> why;  // the last round's failure of each
    for (int round = 0; round < 2 && !missed.empty(); ++round) {
      if (round > 0 || std::any_of(missed.begin(), missed.end(), [this](const Parked* m) {
            return !scanned_record(session_, m->found.address);
          })) {
        if (visit_channel(session_, quiet) != kOk) break;
      }
      std::vector<AddressedFlash> flashes;
      std::vector<Parked*> sent;
      for (Parked* m : missed) {
        const std::optional<DeviceRecord> now = scanned_record(session_, m->found.address);
        if (!now) {
          why[m->i] = "not found on " + there + " after the broadcast";
          continue;
        }
        m->found = *now;
        flashes.push_back({m->found, flash_targets(session_.device_list, &m->found, true).front()});
        sent.push_back(m);
      }
      // One after the other, then confirmed together; one left in its bootloader is flashed
      // again from there, a step of its own.
      AddressedFlashSteps steps;
      steps.send = [&](size_t k, const DeviceRecord& target) {
        step(sent[k]->i, "flashing");
        current_ = sent[k]->i;
        const int rc =
            command_flash_firmware(session_, &target, result_.rows[sent[k]->i].row->firmware_path);
        current_.reset();
        if (rc == kOk) step(sent[k]->i, "confirming the update");
        return rc;
      };
      steps.resending = [&](size_t k, int resend) {
        done_step(sent[k]->i, flash_resend_reason(resend));
      };
      const int rc = flash_addressed_confirmed(session_, flashes, options_.restart_wait_s, steps);
      std::vector<Parked*> again;
      for (Parked* m : missed)
        if (std::find(sent.begin(), sent.end(), m) == sent.end()) again.push_back(m);
      for (size_t k = 0; k < sent.size(); ++k) {
        Parked* m = sent[k];
        const AddressedFlash& f = flashes[k];
        if (f.update) {
          why[m->i] = error_text_of("the update", f.update);
        } else if (f.sensor.outcome == FlashOutcome::kNotChecked) {  // its round's scan failed
          why[m->i] = error_text_of("the scan confirming the update", rc);
        } else if (f.sensor.outcome != FlashOutcome::kConfirmed) {
          why[m->i] = "flashed, not confirmed: the sensor " +
                      flash_problem(f.sensor.outcome, options_.restart_wait_s);
        } else if (f.sensor.after->firmware_version.data() != m->planned.version) {
          why[m->i] = "runs " + std::string(f.sensor.after->firmware_version.data()) +
                      " after the repair, the plan says " + m->planned.version;
        } else {
          m->found = *f.sensor.after;
          delivered->insert(m->i);
          continue;
        }
        again.push_back(m);
      }
      missed = again;
    }
    for (Parked* m : missed) {
      const auto w = why.find(m->i);
      (*failed)[m->i] =
          StepFailure{"the repair after the broadcast failed: " +
                      (w != why.end() ? w->second : std::string("no scan of " + there))};
    }
  }

  // Every member sent to the quiet channel goes back to its own, read back by a scan there; a
  // member that cannot be (in its bootloader, not found) fails with where it is.
  void bring_home(const std::vector<Parked*>& away, uint8_t quiet, uint8_t home,
                  std::map<size_t, StepFailure>* failed) {
    if (away.empty()) return;
    const std::string there = channel_text(quiet);
    const std::string here = channel_text(home);
    if (const int rc = tune_back(session_, quiet)) {
      for (const Parked* m : away)
        (*failed)[m->i] = StepFailure{error_text_of("the tuning to " + there, rc)};
      return;
    }
    for (Parked* m : away) {
      // A bootloader takes no channel setting: the sensor stays where its repair failed.
      if (m->found.in_bootloader) continue;
      step(m->i, "moving back to " + here);
      (void)move(m->found, home);  // read back below
    }
    scanned_ = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (visit_channel(session_, home) != kOk) continue;
      scanned_ = true;
      bool all = true;
      for (const Parked* m : away)
        all = all && (failed->count(m->i) || scanned_record(session_, m->found.address));
      if (all) break;
    }
    for (Parked* m : away) {
      const auto f = failed->find(m->i);
      const std::optional<DeviceRecord> r =
          scanned_ ? scanned_record(session_, m->found.address) : std::nullopt;
      if (r) {
        m->found = *r;
        if (f != failed->end()) {
          f->second.reason += " (back on " + here + ")";
        } else {
          done_step(m->i, "back on " + here);
        }
      } else if (f != failed->end()) {
        f->second.reason += " (left on " + there + ": the next run looks for it there)";
      } else {
        (*failed)[m->i] = StepFailure{"not found on " + here + " after the move back from " +
                                      there + " (the next run looks for it there)"};
      }
    }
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
    changed_[i] = true;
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
            write_and_verify(i, found, target, parts, "settings after the update"))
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
  // Per row of the group worked on: why it is not in the broadcast.
  std::map<size_t, std::string> notes_;
  // The rows a broadcast under way goes to (its progress is shown on each).
  std::vector<size_t> broadcasting_;
  // The rows of the channel visited that wait for its broadcast.
  std::vector<Parked> parked_;
  // Dry: the rows a broadcast would change (their steps say how).
  std::set<size_t> would_change_rows_;
  // The RF channel scan this run made to find a quiet channel, once.
  std::optional<ChannelUse> survey_;
  // Per row: an earlier run's site-row says it reached this target; this run wrote to it or
  // flashed it.
  std::vector<char> reached_before_;
  std::vector<char> changed_;
  // The versions this run saw an image bring, by its CRC-32 (the ledger holds them too, but the
  // events were read before the run).
  std::map<uint32_t, std::string> learned_;
};

}  // namespace

SiteRunResult run_site(StickSession& session, const SitePlan& plan,
                       const std::vector<LedgerEvent>& events, LedgerRecorder* recorder,
                       const SiteRunOptions& options, SiteRunObserver& observer) {
  // The temporary Run lives to the end of this statement, long enough for go() to move its result
  // out.
  return Run(session, plan, events, recorder, options, observer).go();
}

}  // namespace qv
