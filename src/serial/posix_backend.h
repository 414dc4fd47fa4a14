// The termios backend's pure parts, visible to its tests: how a LineConfig becomes termios
// settings, and a backend with a chosen write bound.
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>

#include "serial/port_backend.h"

namespace qv {

// The Bnnn code for a baud rate of the classic table, or B0 when the rate needs termios2
// (250000).
speed_t termios_speed_for_baud(uint32_t baud);

// The settings to apply: `base` (what the driver reported) in raw mode, reads that never wait
// (VMIN 0, VTIME 0), modem status ignored (CLOCAL, as the port never watched DSR or DCD), the
// receiver on, and the character size, parity, stop bits and flow control of cfg. For a rate
// that needs termios2 the speed fields of `base` are kept; the caller sets the rate afterwards.
termios termios_from_line_config(const termios& base, const LineConfig& cfg);

// The termios backend with a write bound other than kWriteBoundMs (tests).
std::unique_ptr<PortBackend> make_posix_port_backend(uint32_t write_bound_ms);

}  // namespace qv
