// The Basic Settings and Advanced Settings dialogs on Qt Widgets, built on their models
// (app/settings_dialogs.h). The window's UI opens them for the sensor the command selected,
// after the command has read that part of the settings into sensor_settings.
#pragma once

class QWidget;

namespace qv {

struct DeviceRecord;

// Runs the dialog modally, owned by `owner`, until Save's write went through or Cancel, Escape
// or the close box ended it.
void run_basic_settings_widget(QWidget* owner, const DeviceRecord& sensor);
void run_advanced_settings_widget(QWidget* owner, const DeviceRecord& sensor);

}  // namespace qv
