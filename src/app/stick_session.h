// A StickSession: one stick as the configurator's commands work on it.
//
// It holds the stick's whole state in one place: the Stick (link/stick.h: the port, the
// LinkContext with the parser, the transmit and receive buffers, the dump suppress mask, the
// configurator's PIN and channel, the bring-up's last printed state), the DeviceList its last
// scan found and the SensorSettings last read through it. The link knows nothing of sensors,
// so the two records the sensor and settings tiers fill stay out of the Stick and are kept here,
// beside it; the core's operations take the Stick and, where they fill one, the record
// (sensor_scan(stick, device_list), settings_read_basic(stick, target, sensor_settings)).
//
// The commands of app/operations.h, the window's model and the command line each take the
// session they work on as their first parameter. A program keeps one session per stick for as
// long as the stick's port is open; start-up points its Stick at the port (app/startup.h). Two
// sessions on two ports work side by side. Like its Stick, a session is neither copied nor
// moved: the window's list lines and the selected sensor point into its DeviceList, and its
// Stick reports to its observer, which shows the reports through the process UI
// (app/ui_observer.h).
#pragma once

#include "app/command_record.h"
#include "app/ui_observer.h"
#include "link/stick.h"
#include "sensor/device_list.h"
#include "settings/settings.h"

namespace qv {

struct StickSession {
  StickSession() { stick.observer = &observer; }
  StickSession(const StickSession&) = delete;
  StickSession& operator=(const StickSession&) = delete;

  Stick stick;
  DeviceList device_list{};
  SensorSettings sensor_settings{};
  // What the stick's operations report goes to the process UI.
  UiObserver observer;
  // Told the outcome of every command run on the session (app/command_record.h); none by
  // default.
  CommandRecorder* recorder = nullptr;
};

}  // namespace qv
