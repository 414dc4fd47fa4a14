// The Win32 backend's pure parts, visible to its tests: how a LineConfig becomes a DCB, how a
// Win32 error code becomes the errno value the serial layer judges, and a backend with a chosen
// write bound.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <memory>

#include "serial/port_backend.h"

namespace qv {

// The DCB to apply: `base` (what the driver reported) with binary mode, the baud rate,
// character size, parity, stop bits and flow control of cfg, DTR held on (or off), DSR ignored,
// no input flow control, no error or null character handling, no abort on error, and neither an
// end-of-file nor an event character.
DCB dcb_from_line_config(const DCB& base, const LineConfig& cfg);

// Which call failed: opening the port, or I/O and configuration on an open port. The same code
// means different things: ERROR_ACCESS_DENIED on open is a port another program holds, on an
// open port it is the device that went away.
enum class Win32Call : uint8_t { Open, Io };

// The errno value for a Win32 error code, in the terms of port_backend.h and
// serial_error_is_device_loss. See the table in win32_backend.cpp.
int errno_of_win32_error(DWORD error, Win32Call call);

// The HANDLE behind PortBackend::handle(). Windows keeps handle values within 32 bits so that
// they survive a round trip through an int; -1 (closed) gives INVALID_HANDLE_VALUE.
inline HANDLE win32_handle_of(int handle) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
}

// The Win32 backend with a write bound other than kWriteBoundMs (tests).
std::unique_ptr<PortBackend> make_win32_port_backend(uint32_t write_bound_ms);

}  // namespace qv
