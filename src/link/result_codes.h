// Result codes of the link and sensor operations: 0 is success, positive codes are shown to the
// user as numbers ("Error %d"), negative codes have been reported already.
#pragma once

namespace qv {

inline constexpr int kOk = 0;
inline constexpr int kNotReady = -1;            // bring-up gave up after 501 steps; a store failed
inline constexpr int kCommandNotWritten = 1;    // a stick command's bytes were not all written
inline constexpr int kCheckNotWritten = 2;      // a stick command's check byte was not written
inline constexpr int kNoRestart = 11;           // bring-up: no restart announcement after a reset
inline constexpr int kStepTimeout = 29;         // bring-up: the awaited reply did not come
inline constexpr int kFrameNotWritten = 31;     // a radio request frame was not all written
// The serial port failed while reading (the device went away and could not be reopened).
// rfw_read reports it and every wait ends early on it instead of running into its limit.
inline constexpr int kReadFailed = 37;
inline constexpr int kNoAck = 41;               // no acknowledgement within the time limit
inline constexpr int kDenied = 49;              // the sensor denied the request
inline constexpr int kSettingNoAck = 51;        // the setting request was not acknowledged
inline constexpr int kNoTransparentAddr = 61;   // the stick did not confirm the addressing
inline constexpr int kNoTransparent = 63;       // the stick did not enter transparent mode
inline constexpr int kNoChannelChange = 65;     // the stick did not confirm a channel change
inline constexpr int kNoReply = 69;             // no reply or confirmation within the limit
inline constexpr int kNoCommandMode = 72;       // no acknowledgement of the return to command mode
inline constexpr int kEraseTimeout = 91;        // the sensor's flash erase did not finish
inline constexpr int kUnknownState = 98;        // bring-up: a state outside the machine
inline constexpr int kAdvancedError = 99;       // the sensor refused an advanced settings exchange

}  // namespace qv
