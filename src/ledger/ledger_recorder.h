// The recorder the commands report to (app/command_record.h), writing what they did into a
// Ledger as events. Kinds and what each payload holds (a JSON object):
//
//   scan                 one per scan: {"channel", "code", "sensors"} (the number found)
//   seen                 one per sensor the scan found, with its address: {"scan" (the scan
//                        event's id), "channel", "rssi", "firmware", "rf", "bootloader"}
//   settings-read        {"part", "code", "fields": {name: value, ...}} with every field of the
//                        part from the settings descriptor rows, defaults too (none on failure)
//   settings-write       {"part", "code", "before", "after"}: the writable fields of the part,
//                        before as last read from this sensor in the run (null when it was not)
//   flash                {"file", "size", "crc32", "code"}; the address unless broadcast
//   flash-confirmation   one per sensor judged after an update: {"outcome", "firmware_before",
//                        "firmware_after", "scan_code"}
//   pin-change           {"command", "target" ("sensor" / "configurator"),
//                        "configurator_follows", "saved", "code"} - never the PIN
//   channel-change       the same and {"channel"}
//   logging              {"file", "lines", "code"}
//   command              a command of the sensor command table sent to the sensor (no address:
//                        broadcast): {"command" (its command line name), "code"}
//   channel-scan         {"code", "channel" (tuned back to), "channels": [{"channel",
//                        "replies", "strongest" ("0012ab34"), "rssi"}, ...] (those heard),
//                        "untuned" (the channel index whose tuning failed, else null)}
//   kill-loggings        the broadcast that stops every sensor's logging: {"code"}
//   site-row             a row of a site plan worked on (src/site): {"plan", "row", "name",
//                        "target", "outcome" ("done" / "failed"), "reason", "steps"}
//
// Every event also carries its id, the UTC time, host, user, the stick's serial and firmware
// and the site in effect. The ledger is opened at the first event, not before.
//
// The recorder never fails the command: when the ledger cannot be opened or written (locked,
// full, corrupt, read-only; a server that is down or refuses), tell() is called with what was
// not recorded and why, once for each stretch of failures, and the events are kept, in their
// order. Every later event tries again, with what is kept written first: a ledger that was
// locked for a moment loses nothing, and a window that runs for a day is not left recording
// nothing after one failure. What is still kept when the run ends (unrecorded()) is the
// caller's to name: the command line and the window list it, and a site run writes no
// certificate from a record that lacks part of its work. Each try costs what the ledger's
// open and write cost (a lock: its 100 ms busy timeout); a try that failed slowly (a server
// that does not answer: its connection timeout) is not repeated for a minute.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/command_record.h"
#include "ledger/ledger.h"

namespace qv {

// What every event of a run shares.
struct LedgerRunContext {
  std::string path;  // the SQLite file or the team ledger's location (open_ledger)
  std::string host;
  std::string user;
  std::string site;  // empty: none named
};

class LedgerRecorder final : public CommandRecorder {
 public:
  // tell: how the run tells the user, once, what was not recorded.
  LedgerRecorder(LedgerRunContext context, std::function<void(const std::string&)> tell);
  ~LedgerRecorder() override;

  void scanned(const StickSession& session, int code) override;
  void settings_read(const StickSession& session, const DeviceRecord& target, SettingsPart part,
                     int code) override;
  void settings_written(const StickSession& session, const DeviceRecord& target, SettingsPart part,
                        int code) override;
  void firmware_flashed(const StickSession& session, const DeviceRecord* target,
                        const FlashRecord& flash) override;
  void flash_confirmed(const StickSession& session, const std::vector<FlashedSensor>& sensors,
                       int scan_code) override;
  void pin_changed(const StickSession& session, const ValueChange& change) override;
  void channel_changed(const StickSession& session, const ValueChange& change,
                       uint8_t channel) override;
  void logged(const StickSession& session, const DeviceRecord& target, const std::string& path,
              unsigned lines, int code) override;
  void command_sent(const StickSession& session, std::string_view command,
                    const DeviceRecord* target, int code) override;
  void channel_scanned(const StickSession& session, const ChannelScanResult& result,
                       int code) override;
  void loggings_killed(const StickSession& session, int code) override;

  // An event of a kind that work above the commands records (a site plan's row), with the
  // context every event carries; payload: a JSON object's text.
  void record_event(const StickSession& session, std::string kind,
                    std::optional<uint32_t> address, std::string payload, const std::string& what);

  // The site the events recorded from now on carry (the window's site name can change).
  void set_site(std::string site) { context_.site = std::move(site); }
  const std::string& site() const { return context_.site; }

  // Where the events that a team server could not take are kept at the end of the run
  // (keep_locally): the local ledger, unless the run records into that already.
  std::string local_path() const;
  // Moves what is still kept into the local ledger when the run records into a team server,
  // whose next `ledger push` sends it on; how many events were moved (0: none kept, no server,
  // or the local ledger failed too).
  size_t keep_locally();

  // True while the ledger fails: the last try to write did not get through.
  bool failing() const { return failing_; }
  // The events not written yet, oldest first.
  const std::vector<LedgerEvent>& unrecorded() const { return pending_; }
  // Tries once more to write what is kept; true when nothing is left unrecorded.
  bool flush();
  // Called after every try that changed failing() or the number of events kept, for a front end
  // that shows whether it records.
  void set_on_change(std::function<void()> on_change) { on_change_ = std::move(on_change); }

 private:
  LedgerEvent event(const StickSession& session, std::string kind,
                    std::optional<uint32_t> address) const;
  // Keeps the events of one command and writes everything kept; on the first failure of a
  // stretch tells the user what (`what`) could not be recorded.
  void record(const std::vector<LedgerEvent>& events, const std::string& what);
  // One try to write every kept event; empty on success, else why not.
  std::string write_kept();
  // write_kept, unless a slow failure a moment ago says to wait (then a reason, untried).
  std::string try_to_write();

  static constexpr std::chrono::milliseconds kSlowTry{1000};
  static constexpr std::chrono::seconds kSlowTryPause{60};

  LedgerRunContext context_;
  std::function<void(const std::string&)> tell_;
  std::function<void()> on_change_;
  std::unique_ptr<Ledger> ledger_;
  std::vector<LedgerEvent> pending_;
  bool failing_ = false;
  std::chrono::steady_clock::time_point next_try_{};
  // The settings last read from a sensor in this run: a write's "before".
  std::optional<uint32_t> read_address_;
  SensorSettings read_settings_{};
};

// One line for an event that could not be recorded, as the user is shown it: its UTC time, its
// kind and its sensor ("2027-01-04T10:00:00.123Z settings-write 0012ab34").
std::string unrecorded_event_text(const LedgerEvent& e);

}  // namespace qv
