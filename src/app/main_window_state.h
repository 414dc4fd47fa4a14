// What the main window shows when it opens: the five status bar parts, and the PIN reduction
// that happens at that moment.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

struct StartupResult;
struct Stick;

inline constexpr const char* kWindowTitle = "qor.vemo Configurator";
inline constexpr const char* kIdleText = "Idle";
inline constexpr uint32_t kPinModulus = 10000000;

// Port part: the port name, marked "* " when it was given on the command line.
std::string port_part_text(const std::string& port_name, bool auto_detected);
// PIN part: "Pin" or "No Pin".
std::string pin_part_text(int32_t pin);
// Channel part: "RF <n>".
std::string channel_part_text(uint8_t channel);
// Detail part at start: the stick's serial number and firmware version, most significant
// byte first.
std::string stick_identity_text(uint32_t serial, uint32_t firmware);

// Unless in expert mode, keeps only the last seven decimal digits of the stick's
// ConfiguratorPin, taking it as an unsigned 32-bit number (so a negative PIN becomes a large
// positive one first).
void reduce_configurator_pin(Stick& stick, bool expert);

// Window start: reduces the stick's PIN, then sets the five status parts through qv::ui() from
// the start-up result, the configurator's PIN and channel and the stick identity in the stick's
// link_context.
void show_initial_status(Stick& stick, const StartupResult& startup);

}  // namespace qv
