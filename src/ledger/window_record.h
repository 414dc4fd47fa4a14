// The window's record (app/record_access.h) kept in the technician's ledger: the window's
// session reports to a LedgerRecorder as the command line's does; History, Undo Last Change and
// Commissioning Report read the same file, by the rules of `history`, `undo` and `report`.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/record_access.h"
#include "ledger/ledger.h"
#include "ledger/ledger_recorder.h"

namespace qv {

// The record at place.path, or at default_ledger_path() when that is empty, recording as this
// computer's user. Nothing is opened or created before the first event or the first history.
// A record that also runs site jobs (site/window_site.h) builds on this one.
class LedgerWindowRecord : public RecordAccess {
 public:
  explicit LedgerWindowRecord(const RecordPlace& place);

  CommandRecorder& recorder() override { return recorder_; }
  void set_site(const std::string& site) override;
  std::string history(uint32_t address, std::vector<HistoryRow>* rows) override;
  std::string last_write(uint32_t address, std::optional<RecordedWrite>* write,
                         std::string* why) override;
  UndoPlan plan_undo(const std::optional<RecordedWrite>& write,
                     const SensorSettings& now) override;
  std::vector<std::string> report_extensions() override;
  // The command line's `report --site` with the window's site name in effect.
  std::string write_report(const std::string& site, const std::string& path,
                           std::string* outcome) override;
  std::vector<std::string> unrecorded() const override;
  bool flush() override { return recorder_.flush(); }
  std::string keep_locally() override;
  void set_on_recording_change(std::function<void()> changed) override {
    recorder_.set_on_change(std::move(changed));
  }

 protected:
  // The events the query selects, oldest first. Read only: a ledger nothing was recorded into
  // yet reads as empty and is not created. Events no reader can use are left out, and the
  // place's tell() says so once a read. Empty on success, else why not.
  std::string read(const LedgerQuery& query, std::vector<LedgerEvent>* events);
  LedgerRecorder& ledger_recorder() { return recorder_; }

 private:
  std::string path_;
  std::function<void(const std::string&)> tell_;
  LedgerRecorder recorder_;
};

std::unique_ptr<RecordAccess> open_ledger_record(const RecordPlace& place);

}  // namespace qv
