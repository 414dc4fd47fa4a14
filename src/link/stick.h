// The Stick: one USB radio stick and everything the link keeps for it.
//
// Every operation of the link, and of the sensor, settings and firmware tiers above it, takes
// the Stick it works on explicitly as its first parameter, as libusb's operations take their
// context and libsigrok's their device instance: rfw_send_frame(Stick&, ...),
// sensor_scan(Stick&, DeviceList&), settings_read_basic(Stick&, ...), firmware_update(Stick&,
// ...). Nothing of a stick lives in process-wide state, so two sticks on two ports work side by
// side in one process, and every test starts from a Stick of its own.
//
// A Stick holds what the exchanges with one stick share:
//   port                 the open port, not owned. Start-up opens and closes the stick's port
//                        through its replaceable dependencies (app/startup.h) and tests through
//                        theirs; whoever closes the port clears this pointer first (or lets
//                        the Stick go before it), so a Stick never works on a closed port.
//                        Without a port nothing goes out or comes in: sends fail with their
//                        not-written codes, reads with kReadFailed (the ghw_serial_* operations
//                        accept a null port).
//   link_context         the LinkContext: the receive parser, the last frame, the waits'
//                        tick_base, the bring-up's state and the stick's identity
//   tx_buffer, rx_raw    the transmit buffer (payloads are built from byte 32 on) and the raw
//                        receive buffer of one read
//   DumpSuppressMask     groups of trace dumps switched off: bit 0 the transmit dumps of
//                        rfw_send_frame; bits 1 and 2 belong to the firmware update and the
//                        sensor commands
//   ConfiguratorPin      the configurator's own PIN (0 = none), carried by every radio request
//   ConfiguratorChannel  the configurator's RF channel (0 = default), which bring-up tunes the
//                        stick to
//   last_printed_state   the state the last "RFWstate" line showed; unlike the LinkContext it
//                        survives the zeroing at the stick's restart
//   observer             where the operations on this stick report how long work goes on
//                        (platform/observer.h), not owned; the silent observer until a front
//                        end or a test points it at its own
//
// What the tiers above the link learn through a stick, the DeviceList of its last scan and the
// SensorSettings last read, is theirs: their operations take it as a parameter of its own, and
// the app layer keeps it beside the Stick (app/stick_session.h).
//
// A Stick is neither copied nor moved: a copy would be a second parser on the same port, and
// the holder of an open port clears the pointer in this very object when it closes the port.
#pragma once

#include <array>
#include <cstdint>

#include "link/link.h"
#include "platform/observer.h"

namespace qv {

struct SerialPort;

struct Stick {
  explicit Stick(SerialPort* open_port = nullptr) : port(open_port) {}
  Stick(const Stick&) = delete;
  Stick& operator=(const Stick&) = delete;

  SerialPort* port;
  LinkContext link_context{};
  std::array<uint8_t, kTxBufferSize> tx_buffer{};
  std::array<uint8_t, kRxRawSize> rx_raw{};
  uint8_t DumpSuppressMask = 0;
  int32_t ConfiguratorPin = 0;
  uint8_t ConfiguratorChannel = 0;
  uint8_t last_printed_state = 0;
  Observer* observer = &silent_observer();
};

// Zeroes the whole LinkContext.
void link_context_reset(Stick& stick);

}  // namespace qv
