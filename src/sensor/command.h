// Sensor commands and the setting request: a short request to one sensor (or, for commands,
// to every sensor on the channel) and the wait for its acknowledgement.
//
// Command request (14 bytes):
//
//   0      request type: 0x05 to one sensor, 0x06 broadcast
//   1      command code
//   2..3   16-bit value, LE
//   4, 5   byte A, byte B
//   6..9   first 32-bit value, LE
//   10..13 second 32-bit value, LE
//
// Setting request (6 bytes, always to one sensor):
//
//   0      0x0A
//   1      flags: 0x40, plus 0x02 for the channel form, 0x01 for the PIN form
//   2..4   new sensor PIN, most significant byte first (0 without the PIN form)
//   5      RF channel 0..39 as the user enters it
//
// Acknowledgements are 0x84 frames (offsets from body byte 0): 0..3 sender, 4 RSSI, 5 message
// code (request type + 0x80: 0x85, 0x8A), 6 status (0 = accepted), 7 echo of request byte 1.
// A broadcast is confirmed by the stick's 0xC4 frame alone; the sensors do not answer it.
#pragma once

#include <array>
#include <cstdint>

#include "link/protocol.h"
#include "link/receive.h"
#include "link/stick.h"
#include "sensor/device_list.h"

namespace qv {

inline constexpr uint8_t kRequestCommand = 0x05;
inline constexpr uint8_t kRequestBroadcastCommand = 0x06;
inline constexpr uint8_t kRequestSetting = 0x0A;
inline constexpr uint8_t kMessageCommandAck = answer_code_of(kRequestCommand);  // 0x85
inline constexpr uint8_t kMessageSettingAck = answer_code_of(kRequestSetting);  // 0x8A
inline constexpr uint8_t kSettingFlags = 0x40;
inline constexpr uint8_t kSettingChannelFlag = 0x02;
inline constexpr uint8_t kSettingPinFlag = 0x01;
inline constexpr uint32_t kCommandLimitMs = 2000;
inline constexpr uint32_t kSettingLimitMs = 500;
// DumpSuppressMask bit that silences the "CMDrx" dumps of commands and settings exchanges
// (the firmware update sets it while it programs).
inline constexpr uint8_t kSuppressCommandDump = 0x04;

// A command request's fixed part: the code, the 16-bit value and the two bytes; the two 32-bit
// values are 0 in every use. The configurator's own commands are rows of app/sensor_commands.h;
// these are the firmware update's.
struct SensorCommandCode {
  uint8_t code;
  uint16_t value;
  uint8_t byte_a;
  uint8_t byte_b;
  bool wants_status = false;  // sent with a result output: the status byte is the answer
};

// The bootloader's commands. Erase-state goes to one sensor only; the others may be broadcast.
inline constexpr SensorCommandCode kCommandBootloader{0x32, 0, 0, 0, true};
inline constexpr SensorCommandCode kCommandErase{0x33, 2, 0x28, 0x10, false};
inline constexpr SensorCommandCode kCommandEraseState{0x34, 0, 0, 0, true};
inline constexpr SensorCommandCode kCommandEndProgramming{0x35, 0, 0, 0, true};

// The wait for a sensor's acknowledgement (commands, settings exchanges): the reads dumped as
// "CMDrx %u: " unless the stick's DumpSuppressMask silences them, every frame of a read
// examined, a denial winning over an acknowledgement in the same read.
ReceiveRules sensor_ack_rules(const Stick& stick, uint32_t limit_ms, int on_limit);

// Sends a command request to target (nullptr: broadcast) and waits for the acknowledgement or,
// for a broadcast, the stick's confirmation. With a result output, it is set to 0 first and
// receives the acknowledgement's status, which is then the caller's to interpret.
// 0 acknowledged or confirmed; 31 not written; 41 nothing within 2000 ms; 49 denied (only
// without a result output); 37 the port failed.
[[nodiscard]] int sensor_command(Stick& stick, const DeviceRecord* target, uint8_t code,
                                 uint16_t value, uint8_t byte_a, uint8_t byte_b, uint32_t first,
                                 uint32_t second, uint32_t* result = nullptr);

// The same for a row of the command table; the two 32-bit values are 0.
[[nodiscard]] int sensor_command(Stick& stick, const DeviceRecord* target,
                                 const SensorCommandCode& command, uint32_t* result = nullptr);

// Sets the target's RF channel (channel_form, channel 0..39, pin 0) or its PIN (pin_form,
// channel 0, pin 0..9999999). The PIN shows as "**" in the transmit dump.
// 0 acknowledged; 31 not written; 49 denied; 51 no acknowledgement within 500 ms; 37 the port
// failed.
[[nodiscard]] int sensor_set_command(Stick& stick, const DeviceRecord& target, bool channel_form,
                                     uint8_t channel, bool pin_form, uint32_t pin);
// Its two forms: the target's RF channel (0..39), the target's PIN (0..9999999).
[[nodiscard]] int sensor_set_channel(Stick& stick, const DeviceRecord& target, uint8_t channel);
[[nodiscard]] int sensor_set_pin(Stick& stick, const DeviceRecord& target, uint32_t pin);

}  // namespace qv
