// The sensor commands: one row for each command the configurator sends to a sensor with one
// short request, and the only place that names it. Everything else is derived from the row:
//
//   - the window's menu item (and the Identify button) and its dispatch (app/window_ui.h builds
//     kWindowCommands from these rows);
//   - what the command shows, refuses and asks while it runs, and the request it sends
//     (command_sensor, app/operations.h), the same for both front ends;
//   - qorvemo's command, its help line and its --broadcast and --yes options (src/cli).
//
// A plain command is a row of kind kPlain; its code must be known to the simulated sensor
// (src/sim) too, or the sensor denies it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/command_ids.h"
#include "sensor/command.h"

namespace qv {

// How a row runs beyond what every row shares; only the commands that take more than their
// request have a kind of their own.
enum class SensorCommandKind : uint8_t {
  // The command request as the row gives it: the refusal, the question, "Sending" or
  // "Broadcast" with the status text, the request, the result rule.
  kPlain,
  // The list's double click: the status text in the activity part, no detail, a failure told as
  // "Show device: error %d".
  kShowDevice,
  // The setting request's PIN form with the PIN the user gives (the window asks for it); the
  // configurator may follow the sensor.
  kSetPin,
  // The setting request's channel form with the channel the user gives; the configurator may
  // follow.
  kSetChannel,
};

// What a command does with a record of a sensor that runs its bootloader. A broadcast is never
// refused: nobody knows who hears it.
enum class InBootloader : uint8_t {
  kSent,         // sent as to any sensor (a bootloader answers only its own commands)
  kRefused,      // "Device in Bootloader", nothing sent, the activity and detail parts empty
  kRefusedDone,  // "Device in Bootloader", nothing sent, then "Done" as if it had gone out
};

// A sensor command's item in the window's menu.
struct SensorMenuItem {
  CommandId id;
  CommandPlace popup;
  CommandId after;        // the item it follows in its popup
  std::string_view text;  // "&" before the mnemonic
};

struct SensorCommand {
  SensorCommandKind kind;
  std::string_view cli_name;  // qorvemo's command
  std::string_view cli_help;  // its line in `qorvemo --help`
  // None: the command has no menu item (Show device is the list's double click).
  std::optional<SensorMenuItem> menu = std::nullopt;
  // While the request is out: the detail part beside "Sending" or "Broadcast" (Show device: the
  // activity part). Empty: the command shows nothing while it runs.
  std::string_view status = {};
  // The command request (kPlain, kShowDevice); the setting forms build their own.
  SensorCommandCode request = {};
  // The window may offer it to every sensor in range, qorvemo takes --broadcast.
  bool broadcastable;
  InBootloader in_bootloader;
  // Asked (Yes / No) before anything is sent; No sends nothing. qorvemo takes --yes for it.
  std::string_view question = {};
};

// qorvemo's commands keep this order in their help; the menu order is each item's `after`.
// clang-format off
inline constexpr auto kSensorCommands = std::to_array<SensorCommand>({
    {.kind = SensorCommandKind::kPlain,
     .cli_name = "identify",
     .cli_help = "Make the sensor show itself",
     .menu = SensorMenuItem{CommandId::kIdentify, CommandPlace::kSensorMenu,
                            CommandId::kSetRfChannel, "&Identify"},
     .status = "Show device",
     .request = {.code = 0x03, .value = 5, .byte_a = 0xAA, .byte_b = 0x55},
     .broadcastable = true,
     .in_bootloader = InBootloader::kSent},
    {.kind = SensorCommandKind::kShowDevice,
     .cli_name = "show",
     .cli_help = "Show device: the short identify of a list's double click",
     .status = "Show device",
     .request = {.code = 0x03, .value = 2, .byte_a = 0xAA, .byte_b = 0x55},
     .broadcastable = false,
     .in_bootloader = InBootloader::kSent},
    {.kind = SensorCommandKind::kPlain,
     .cli_name = "restart",
     .cli_help = "Restart the sensor",
     .menu = SensorMenuItem{CommandId::kRestart, CommandPlace::kSensorMenu,
                            CommandId::kDaliReset, "&Restart"},
     .status = "Restart",
     .request = {.code = 0x02, .value = 2, .byte_a = 0xFC, .byte_b = 0xFF},
     .broadcastable = true,
     .in_bootloader = InBootloader::kSent},
    {.kind = SensorCommandKind::kPlain,
     .cli_name = "dali-reset",
     .cli_help = "Send the sensor a DALI reset",
     .menu = SensorMenuItem{CommandId::kDaliReset, CommandPlace::kSensorMenu,
                            CommandId::kFlashFirmware, "&DALI Reset"},
     .status = "Dali Reset",
     .request = {.code = 0x01, .value = 4, .byte_a = 0xE8, .byte_b = 0xFF},
     .broadcastable = true,
     .in_bootloader = InBootloader::kRefusedDone},
    {.kind = SensorCommandKind::kPlain,
     .cli_name = "reset-defaults",
     .cli_help = "Reset the sensor's settings to its defaults",
     .menu = SensorMenuItem{CommandId::kResetDefaults, CommandPlace::kSensorMenu,
                            CommandId::kBasicSettings, "&Reset Default Settings"},
     .status = "Default",
     .request = {.code = 0x04, .value = 1, .byte_a = 0xA5, .byte_b = 0x5A},
     .broadcastable = false,
     .in_bootloader = InBootloader::kRefused,
     .question = "Really reset everything to default ?"},
    {.kind = SensorCommandKind::kSetPin,
     .cli_name = "set-pin",
     .cli_help = "Set the sensor's PIN (0..9999999, 0 = none)",
     .menu = SensorMenuItem{CommandId::kSetPinCode, CommandPlace::kSensorMenu,
                            CommandId::kResetDefaults, "&Set Pin Code"},
     .broadcastable = false,
     .in_bootloader = InBootloader::kRefused},
    {.kind = SensorCommandKind::kSetChannel,
     .cli_name = "set-channel",
     .cli_help = "Set the sensor's RF channel (0..39, 0 = default)",
     .menu = SensorMenuItem{CommandId::kSetRfChannel, CommandPlace::kSensorMenu,
                            CommandId::kSetPinCode, "Set RF &Channel"},
     .broadcastable = false,
     .in_bootloader = InBootloader::kRefused},
});
// clang-format on

// The row the list's double click runs (Show device).
inline constexpr size_t kDoubleClickRow = [] {
  size_t i = 0;
  while (i < kSensorCommands.size() && kSensorCommands[i].kind != SensorCommandKind::kShowDevice)
    ++i;
  return i;
}();
static_assert(kDoubleClickRow < kSensorCommands.size(), "the double click needs its row");

}  // namespace qv
