// The Basic Settings and Advanced Settings dialogs on Qt Widgets, built on their models
// (app/settings_dialogs.h). The window's UI opens them for the sensor the command selected,
// after the command has read that part of the settings into the session's sensor_settings.
#pragma once

class QWidget;

namespace qv {

struct DeviceRecord;
struct StickSession;

// Runs the dialog modally, owned by `owner`, on the session's settings until Cancel, Escape or
// the close box ended it; Save writes through the session's stick.
void run_basic_settings_widget(QWidget* owner, StickSession& session, const DeviceRecord& sensor);
void run_advanced_settings_widget(QWidget* owner, StickSession& session,
                                  const DeviceRecord& sensor);

}  // namespace qv
