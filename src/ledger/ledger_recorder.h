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
// full, corrupt, read-only; a server that is down or refuses), tell() is called once with what
// was not recorded and why, and the recorder records nothing more in this run, so a failing
// ledger costs the operation one try (with a server: one connection timeout at most).
#pragma once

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

  // True once the ledger failed in this run (nothing more is recorded).
  bool failed() const { return failed_; }

 private:
  LedgerEvent event(const StickSession& session, std::string kind,
                    std::optional<uint32_t> address) const;
  // Writes the events of one command; on the first failure tells the user what (`what`).
  void record(const std::vector<LedgerEvent>& events, const std::string& what);

  LedgerRunContext context_;
  std::function<void(const std::string&)> tell_;
  std::unique_ptr<Ledger> ledger_;
  bool failed_ = false;
  // The settings last read from a sensor in this run: a write's "before".
  std::optional<uint32_t> read_address_;
  SensorSettings read_settings_{};
};

}  // namespace qv
