/*
 * Words the parts of the status bar and fills them when the window opens. show_initial_status also
 * changes the stick: it reduces ConfiguratorPin before showing it, so the PIN part describes the
 * value that stays in use.
 */
#include "app/main_window_state.h"

#include <cstdio>

#include "app/startup.h"
#include "app/ui.h"
#include "link/stick.h"

namespace qv {

std::string port_part_text(const std::string& port_name, bool auto_detected) {
  return auto_detected ? port_name : "* " + port_name;
}

std::string pin_part_text(int32_t pin) { return pin != 0 ? "Pin" : "No Pin"; }

std::string channel_part_text(uint8_t channel) { return "RF " + std::to_string(channel); }

std::string stick_identity_text(uint32_t serial, uint32_t firmware) {
  char text[64];
  // Serial 0x10203040 with firmware 0x00010203 reads "[10203040] RF:1.2.3". The firmware's top
  // byte is not shown, and the serial is not padded with zeros.
  std::snprintf(text, sizeof text, "kervan USB-Stick [%lx] RF:%u.%u.%u",
                static_cast<unsigned long>(serial), (firmware >> 16) & 0xFFu,
                (firmware >> 8) & 0xFFu, firmware & 0xFFu);
  return text;
}

void reduce_configurator_pin(Stick& stick, bool expert) {
  if (expert) return;
  // For example -1 becomes 4294967295 and then 4967295.
  stick.ConfiguratorPin =
      static_cast<int32_t>(static_cast<uint32_t>(stick.ConfiguratorPin) % kPinModulus);
}

void show_initial_status(Stick& stick, const StartupResult& startup) {
  Ui& u = ui();
  u.set_status(kPortPart, port_part_text(startup.StickPortName, startup.PortAutoDetected));
  // Has to come before the PIN part is set: outside expert mode 20000000 reduces to 0 and must
  // show "No Pin".
  reduce_configurator_pin(stick, startup.expert);
  u.set_status(kPinPart, pin_part_text(stick.ConfiguratorPin));
  u.set_status(kChannelPart, channel_part_text(stick.ConfiguratorChannel));
  u.set_status(kActivityPart, kIdleText);
  const LinkContext& l = stick.link_context;
  u.set_status(kDetailPart, stick_identity_text(l.stick_serial, l.stick_firmware));
}

}  // namespace qv
