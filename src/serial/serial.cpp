// The ghw_serial_* operations on top of a port backend: the result values, the line settings
// and the reopen-after-loss rule live here, the I/O in the backend.
#include "serial/serial.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/clock.h"
#include "serial/network_backend.h"
#include "platform/trace.h"

namespace qv {

namespace {

// Counts characters without a terminator: a 130-character name loses its last 3 in
// SerialPort::name, while open_name keeps them.
constexpr size_t kMaxNameLength = 127;

// What lets a user open the stick's port.
#ifdef _WIN32
constexpr const char* kAccessAdvice =
    "Ask an administrator to let this account use the stick's COM port.";
#else
constexpr const char* kAccessAdvice =
    "Install the udev rule 60-qorvemo.rules (the qorvemo package installs it) and plug the "
    "stick in again, or add this user to the dialout group (sudo usermod -aG dialout $USER) and "
    "log in again.";
#endif

// Empty by default, which leaves the choice to make_os_port_backend(). It is consulted once per
// opened port, so a port keeps the backend it got when the factory changes later.
PortBackendFactory backend_factory;

// A failed read or write: when the device went away, close it and remember to reopen it.
// Any other error leaves the port open; only this one operation has failed.
void ghw_serial_close_for_reconnect(SerialPort* port, int err) {
  // ETIMEDOUT, for one, returns here: handle_valid stays true and the next call uses the same
  // handle.
  if (!serial_error_is_device_loss(err)) return;
  trace("close for reconnect Serial %s, Lasterr %ld", port->name.c_str(), static_cast<long>(err));
  port->backend->close();
  // The two flags change together: ready_for_io() reopens only when the handle is invalid and a
  // reconnect is pending. The backend object itself is kept and opened again.
  port->handle_valid = false;
  port->reconnect_pending = true;
}

// Tried once at the start of each read or write while a reconnect is pending.
int ghw_serial_reconnect(SerialPort* port) {
  const int open_err = port->backend->open(port->open_name);
  trace("try reconnect Serial %s = %d", port->name.c_str(),
        open_err == 0 ? port->backend->handle() : -1);
  // reconnect_pending is still set on both failure returns, so the next read or write tries again.
  if (open_err != 0) return 0;
  if (port->backend->configure(port->dcb) != 0) {
    // An open but unconfigured port would run at the wrong line settings, so it is closed again.
    port->backend->close();
    return 0;
  }
  port->handle_valid = true;
  port->reconnect_pending = false;
  return 1;
}

// The common start of a read or write: 1 when the port may be used.
int ready_for_io(SerialPort* port) {
  if (port->handle_valid) return 1;
  // The reopening happens inside the caller's read or write; when it succeeds, that same call goes
  // on with its I/O.
  if (port->reconnect_pending) return ghw_serial_reconnect(port);
  return 0;
}

}  // namespace

// Returns the factory it replaces, so that a caller can put the old one back.
PortBackendFactory set_port_backend_factory(PortBackendFactory factory) {
  return std::exchange(backend_factory, std::move(factory));
}

std::unique_ptr<PortBackend> make_port_backend(const std::string& name) {
  // Tested before the factory: a network name gets the network backend even while a factory is
  // set.
  if (is_network_port_name(name)) return make_network_port_backend();
  if (backend_factory) return backend_factory(name);
  return make_os_port_backend();
}

// Values outside the accepted ones fall back instead of failing: 57600 baud, "e", 3 stop bits and
// flow mode 1 give 9600 baud, even parity, 7 data bits, 1 stop bit and RTS/CTS.
LineConfig serial_line_config(uint32_t baud, const char* parity, int stop_bits, int flow_mode) {
  LineConfig cfg;
  switch (baud) {
    case 19200:
    case 38400:
    case 115200:
    case 230400:
    case 250000:
      cfg.baud = baud;
      break;
    default:
      cfg.baud = 9600;
  }
  // Only the first character counts, and null reads as 'N': no parity, 8 data bits.
  const char letter = parity ? parity[0] : 'N';
  switch (letter) {
    case 'E': case 'e': cfg.parity = Parity::Even; break;
    case 'O': case 'o': cfg.parity = Parity::Odd; break;
    case 'M': case 'm': cfg.parity = Parity::Mark; break;
    case 'S': case 's': cfg.parity = Parity::Space; break;
    default: cfg.parity = Parity::None;
  }
  // Lower-case letters ask for 7 data bits, whatever the parity.
  cfg.data_bits = (letter >= 'a' && letter <= 'z') ? 7 : 8;
  cfg.stop_bits = stop_bits == 2 ? 2 : 1;
  // Both halves are set because a DCB has a separate field for each; termios turns on CRTSCTS for
  // either.
  cfg.cts_flow = flow_mode == 1;
  cfg.rts_handshake = flow_mode == 1;
  cfg.xon_xoff_out = flow_mode == 2;
  cfg.dtr_on = true;
  return cfg;
}

std::string serial_open_name(const std::string& name) {
  std::string opened = name;
#ifdef _WIN32
  // COM9 stays as it is and COM10 becomes \\.\COM10, since Windows reserves the bare names only up
  // to COM9.
  if (name.rfind("COM", 0) == 0) {
    const int number = std::atoi(name.c_str() + 3);
    if (number > 9) opened = "\\\\.\\COM" + std::to_string(number);
  }
#endif
  return opened;
}

std::string serial_record_name(const std::string& open_name) {
  return open_name.substr(0, kMaxNameLength);
}

bool serial_error_is_device_loss(int err) {
  return err == EIO || err == ENXIO || err == ENODEV || err == EBADF;
}

std::string serial_open_failure_text(int os_error, const std::string& name) {
  if (std::string text = network_open_failure_text(os_error, name); !text.empty()) return text;
  switch (os_error) {
    case 0:
      return {};
    case EACCES:
    case EPERM:
      return "\n\nPermission denied: this user may not open " + name + ".\n" + kAccessAdvice;
    // A Win32 open refused with ERROR_ACCESS_DENIED arrives as EBUSY, so it gets this text and not
    // the permission advice.
    case EBUSY:
      return "\n\nThe port is busy: another program has " + name +
             " open. Close that program, then start again.";
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "\n\nThere is no such port: " + name + ". Is the stick plugged in?";
    default:
      return "\n\n" + std::string(std::strerror(os_error)) + " (system error " +
             std::to_string(os_error) + ").";
  }
}

SerialPort* ghw_serial_open(const char* name, uint32_t baud, const char* parity, int stop_bits,
                            int flow_mode, int* error, int* os_error) {
  int dummy = 0;
  int& err = error ? *error : dummy;
  err = kSerialOpenOk;
  if (os_error) *os_error = 0;
  if (!name) {
    err = kSerialOpenFailed;
    return nullptr;
  }
  auto port = new SerialPort;
  port->open_name = serial_open_name(name);
  port->name = serial_record_name(port->open_name);
  port->backend = make_port_backend(port->open_name);
  const int open_err = port->backend ? port->backend->open(port->open_name) : ENOMEM;
  if (open_err != 0) {
    delete port;
    err = kSerialOpenFailed;
    if (os_error) *os_error = open_err;
    return nullptr;
  }
  port->handle_valid = true;
  port->dcb = serial_line_config(baud, parity, stop_bits, flow_mode);
  if (const int config_err = port->backend->configure(port->dcb)) {
    err = kSerialConfigFailed;
    if (os_error) *os_error = config_err;
  }
  return port;
}

int ghw_serial_write(SerialPort* port, const uint8_t* data, uint32_t count, uint32_t* written) {
  if (!port) return 0;
  if (written) *written = 0;
  if (!data && count > 0) return 0;
  if (!ready_for_io(port)) return 0;
  size_t done = 0;
  // A short write is a success: if the tty takes 3 of 8 bytes within the bound, the result is 1
  // with *written 3. If it takes none, ETIMEDOUT makes the result 0 and the port stays open.
  const int err = port->backend->write(data, count, &done);
  if (err != 0) {
    ghw_serial_close_for_reconnect(port, err);
    return 0;
  }
  if (written) *written = static_cast<uint32_t>(done);
  return 1;
}

int ghw_serial_read(SerialPort* port, uint8_t* buf, uint32_t capacity, uint32_t* got) {
  if (got) *got = 0;
  if (!port || !got || (!buf && capacity > 0)) return 0;
  if (!ready_for_io(port)) return 0;
  size_t n = 0;
  const int err = port->backend->read(buf, capacity, &n);
  if (err != 0) {
    ghw_serial_close_for_reconnect(port, err);
    return 0;
  }
  *got = static_cast<uint32_t>(n);
  return 1;
}

int ghw_serial_purge(SerialPort* port) {
  if (!port) return 0;
  // A purge never starts a reconnect, and the backend's result is not passed on.
  if (port->handle_valid) port->backend->purge_input();
  return 1;
}

int ghw_serial_close(SerialPort* port) {
  if (!port) return 0;
  // After a device loss the backend is already closed, and only the record is left to free.
  if (port->handle_valid) port->backend->close();
  delete port;
  return 0;
}

uint32_t ghw_serial_round_trip_ms(const SerialPort* port) {
  if (!port || !port->backend) return 0;
  return port->backend->round_trip_ms();
}

bool ghw_serial_wait_input(SerialPort* port, uint32_t ms) {
  // Sleeping the full time paces the reopen attempts of a caller that alternates waiting and
  // reading; returning at once would make it spin on failing opens.
  if (!port || !port->handle_valid) {
    sleep_ms(ms);
    return false;
  }
  return port->backend->wait_input(ms);
}

}  // namespace qv
