// What the commands tell a record of the work once they are over: the outcome of every scan and
// RF channel scan, settings read and write, firmware update (and its confirmation), PIN or
// channel change, command sent to a sensor (identify, restart, ...), logging run and
// kill-loggings broadcast. A StickSession carries an optional recorder (app/stick_session.h); the
// commands of app/operations.h call it after their work, with what the work found, and never wait
// for or depend on it: a recorder returns nothing and must not fail the command or slow it down.
//
// The recorder sees outcomes only, never how they were shown; the technician's ledger
// (src/ledger) is the one recorder there is. `qorvemo` gives its session one; the window's
// model gives its session the recorder of its record (app/record_access.h, the ledger's
// LedgerWindowRecord) unless it runs with -no-ledger or the build has no ledger.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sensor/channel.h"
#include "sensor/device_list.h"
#include "settings/settings.h"

namespace qv {

struct StickSession;
struct FlashedSensor;

// A firmware update as it was run: the file and what the update returned. bytes are the file's
// bytes (empty when the load failed).
struct FlashRecord {
  const std::string& path;
  std::span<const uint8_t> bytes;
  int code = 0;
};

// Who changed a PIN or channel: the command's name (the command line's, e.g. "set-pin"), on
// the sensor target (nullptr: the configurator's own value), stored for later runs or not.
// A PIN's value never reaches a recorder.
struct ValueChange {
  std::string_view command;
  const DeviceRecord* target = nullptr;
  bool follow_configurator = false;  // a sensor's value, taken over by the configurator
  bool save = false;
  int code = 0;
};

class CommandRecorder {
 public:
  virtual ~CommandRecorder() = default;
  // A scan ended with code; session.device_list holds what it found.
  virtual void scanned(const StickSession& session, int code) = 0;
  // A part of target's settings was read (session.sensor_settings holds it when code is 0).
  virtual void settings_read(const StickSession& session, const DeviceRecord& target,
                             SettingsPart part, int code) = 0;
  // A part of session.sensor_settings was written to target.
  virtual void settings_written(const StickSession& session, const DeviceRecord& target,
                                SettingsPart part, int code) = 0;
  // A firmware update into target (nullptr: broadcast) ended.
  virtual void firmware_flashed(const StickSession& session, const DeviceRecord* target,
                                const FlashRecord& flash) = 0;
  // The confirmation after an update judged these sensors (scan_code: the confirming scan's).
  virtual void flash_confirmed(const StickSession& session,
                               const std::vector<FlashedSensor>& sensors, int scan_code) = 0;
  virtual void pin_changed(const StickSession& session, const ValueChange& change) = 0;
  // channel: the channel asked for.
  virtual void channel_changed(const StickSession& session, const ValueChange& change,
                               uint8_t channel) = 0;
  // A logging run into path ended after lines lines.
  virtual void logged(const StickSession& session, const DeviceRecord& target,
                      const std::string& path, unsigned lines, int code) = 0;
  // A command of the sensor command table (its command line name: "identify", "restart", ...)
  // was sent to target (nullptr: broadcast). A command refused or declined before it was sent
  // touched no sensor and is not told.
  virtual void command_sent(const StickSession& session, std::string_view command,
                            const DeviceRecord* target, int code) = 0;
  // An RF channel scan ended with code, having heard what result holds (tuned back to
  // session.stick.ConfiguratorChannel).
  virtual void channel_scanned(const StickSession& session, const ChannelScanResult& result,
                               int code) = 0;
  // The broadcast that stops every sensor's logging went out (or failed with code).
  virtual void loggings_killed(const StickSession& session, int code) = 0;
};

}  // namespace qv
