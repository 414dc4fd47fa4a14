// The main window's command IDs and the places commands sit: the vocabulary the window's command
// table (app/window_ui.h) and the sensor command table (app/sensor_commands.h) share.
#pragma once

#include <cstdint>

namespace qv {

// Command IDs of the buttons and menu items. The list box's double click has no ID
// (WindowModel::on_list_double_click).
enum class CommandId : int {
  kScan = 1003,
  kClear = 1004,
  kIdentifyButton = 1010,
  kBasicSettingsButton = 1011,
  kExit = 40001,
  kSelectFirmwareFile = 40002,
  kSelectLogFile = 40003,
  kRfChannelScan = 40004,
  kSetConfiguratorChannel = 40005,
  kSetConfiguratorPin = 40006,
  kAbout = 41001,
  kIdentify = 42001,
  kFlashFirmware = 42002,
  kStartLogging = 42003,
  kDaliReset = 42004,
  kRestart = 42005,
  kKillLoggings = 42006,
  kShowAdvanced = 42007,
  kBasicSettings = 43001,
  kAdvancedSettings = 43002,
  kResetDefaults = 43003,
  kSetPinCode = 43004,
  kSetRfChannel = 43005,
  kHistory = 44001,
  kSiteName = 44002,
  kUndoLastChange = 44003,
  kSaveProfile = 44004,
  kApplyProfile = 44005,
  kCommissioningReport = 44006,
  kLogTimestamps = 43006,
  kOpenSitePlan = 45001,
};

// Where a command sits: a button of the window or an item of one of the six menu popups; a
// popup's value is its position in the menu bar.
enum class CommandPlace : int8_t {
  kButton = -1,
  kConfiguratorMenu = 0,
  kSensorMenu = 1,
  kAdvancedMenu = 2,
  kHelpMenu = 3,
  kRecordMenu = 4,
  kSiteMenu = 5,
};

}  // namespace qv
