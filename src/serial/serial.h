// Serial port transport: the stick's port, opened and configured, read without waiting,
// written synchronously, and reopened by itself after the device went away.
//
// A SerialPort is one stick's port, opened at start-up (a second stick has a port of its own).
// Every operation accepts a null port and then returns its failure value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "serial/port_backend.h"

namespace qv {

struct SerialPort {
  std::unique_ptr<PortBackend> backend;
  LineConfig dcb;                  // applied at open, reapplied on every reopen
  std::string name;                // the name opened, cut to 127 characters for messages
  std::string open_name;           // the name opened, whole; every reopen uses it
  bool handle_valid = false;       // false while closed and waiting to be reopened
  bool reconnect_pending = false;  // closed because the device went away
};

// Error outputs of ghw_serial_open.
inline constexpr int kSerialOpenOk = 0;
inline constexpr int kSerialOpenFailed = 1;
inline constexpr int kSerialConfigFailed = 2;

// The line settings for a baud rate, parity letter, stop bits and flow mode
// (0 none, 1 RTS/CTS, 2 XON/XOFF on output).
LineConfig serial_line_config(uint32_t baud, const char* parity, int stop_bits, int flow_mode);

// The name actually opened for a port name: on Windows "COMn" with n above 9 becomes
// "\\.\COMn"; elsewhere a port is a device path and stays as given. Never cut: a port
// name (up to 255 characters) opens whole.
std::string serial_open_name(const std::string& name);
// The name kept in SerialPort::name for messages: the open name cut to 127 characters.
std::string serial_record_name(const std::string& open_name);

// True for the errors that mean the device went away (EIO, ENXIO, ENODEV, EBADF).
bool serial_error_is_device_loss(int err);

// Opens and configures a port. Returns the port or null; *error is 0, 1 (cannot open, null
// returned) or 2 (cannot configure; the port is returned and must be closed by the caller).
// When the open or the configure fails, *os_error (if given) holds the reason, an errno value
// or a network backend's own (network_backend.h), so that the message can say why; 0 otherwise.
SerialPort* ghw_serial_open(const char* name, uint32_t baud, const char* parity, int stop_bits,
                            int flow_mode, int* error, int* os_error = nullptr);

// Why a port could not be opened, for the technician: what the system said and what to do
// about it (no permission: the udev rule or the dialout group; busy: another program holds
// it). Empty for 0. The text starts with a blank line, to follow "Error with com <port>".
std::string serial_open_failure_text(int os_error, const std::string& name);
// 1 when the write call succeeded (*written holds what the driver took, possibly short), else 0.
int ghw_serial_write(SerialPort* port, const uint8_t* data, uint32_t count, uint32_t* written);
// 1 with *got bytes (0 when nothing arrived), or 0 on failure with *got 0. Never waits.
int ghw_serial_read(SerialPort* port, uint8_t* buf, uint32_t capacity, uint32_t* got);
// Discards unread input. 1, or 0 for a null port.
int ghw_serial_purge(SerialPort* port);
// Closes the port and frees the record. Returns 0.
int ghw_serial_close(SerialPort* port);

// Owns a port from ghw_serial_open and closes it with ghw_serial_close when it goes, on every
// path out of the owner's scope.
struct SerialPortCloser {
  void operator()(SerialPort* port) const { ghw_serial_close(port); }
};
using SerialPortHolder = std::unique_ptr<SerialPort, SerialPortCloser>;

// The round trip to the far end of the port beyond a local stick's (PortBackend::round_trip_ms):
// 0 for a tty, a null port, or a raw network port.
uint32_t ghw_serial_round_trip_ms(const SerialPort* port);

// Blocks until input waits or ms have passed; sleeps on the clock when the port is closed.
// This is how every wait of the program idles: no loop spins.
bool ghw_serial_wait_input(SerialPort* port, uint32_t ms);

}  // namespace qv
