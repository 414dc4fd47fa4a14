// Program start: the configurator's PIN and RF channel (command line first, then the stored
// settings), the stick's port (command line, else a search for the stick's FTDI device), the
// port opened at 230400 baud with RTS/CTS, and the stick link brought up. Every failure ends
// start-up after one message box; there is no retry and no port chooser.
//
// The outside world comes in through StartupDeps so that the sequence can be tested with
// fakes; default_startup_deps() (startup_system.cpp) wires the real port table, serial port,
// link bring-up and settings store.
//
// Start-up works on the Stick it is given (link/stick.h): it sets the stick's PIN and channel
// and points it at the port it opens. The port itself stays start-up's: the StartupResult owns
// it and closes it through the dependencies that opened it, exactly once, after the window has
// ended, and clears the Stick's pointer as it does so. The Stick holds the port without owning
// it because the port's opening and closing belong to these replaceable dependencies, and the
// Stick exists (with the configurator's PIN and channel) before there is a port.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct SerialPort;
struct PortTable;
struct Stick;

inline constexpr int kPortTableCapacity = 80;
inline constexpr uint32_t kStickBaud = 230400;
inline constexpr int kStickFlowRtsCts = 1;
inline constexpr size_t kMaxPortListLength = 79;

struct StartupDeps {
  std::function<std::optional<std::string>(const char* key_path, const char* value_name)>
      read_value;
  std::function<PortTable*(int capacity)> create_port_table;
  std::function<void(PortTable*)> free_port_table;
  // ghw_serial_open's outputs: *error 0, 1 or 2, and *os_error the reason for a failed open
  // or configure (0 when none is known).
  std::function<SerialPort*(const char* name, uint32_t baud, const char* parity, int stop_bits,
                            int flow_mode, int* error, int* os_error)>
      open_port;
  std::function<int(SerialPort*)> close_port;
  std::function<int(Stick&)> bring_up;  // 0 when the stick is ready
};

// The real settings store, port discovery, serial port and link bring-up.
StartupDeps default_startup_deps();

// Gives the stick port back through the close_port of the start-up dependencies, after
// clearing the Stick's port when it still names that port, so that nothing uses it once closed.
// The Stick outlives the holder (a program makes its session before start-up).
struct StickPortCloser {
  std::function<int(SerialPort*)> close_port;
  Stick* stick = nullptr;
  void operator()(SerialPort* port) const;
};
// Owns the open stick port: it is closed exactly once, when the holder is reset or goes,
// whichever way start-up or the program after it ends (a return or an exception).
using StickPortHolder = std::unique_ptr<SerialPort, StickPortCloser>;

struct StartupResult {
  bool ok = false;                // false: start-up failed and has told the user
  std::string StickPortName;      // the port opened (a device path on Linux)
  bool PortAutoDetected = false;  // the port came from the search, not the command line
  bool expert = false;            // "-expert" on the command line
  StickPortHolder port;           // the open stick port (the Stick's port points to it)
};

// Runs the start-up sequence up to a stick that is ready, setting the stick's ConfiguratorPin,
// ConfiguratorChannel and port. Messages go through qv::ui(). On failure the port is closed
// again (the stick's port cleared) and the result is not ok.
StartupResult run_startup(Stick& stick, std::string_view command_line, const StartupDeps& deps);

// Closes the stick port after the main window has ended. Safe to call more than once: the
// port is closed exactly once and the Stick's port cleared. The result closes it too when it
// goes.
void close_stick_port(StartupResult& result);

// The stored channel if it starts with a number in 0..39, else 0. Leading white space is
// skipped, as a C library number conversion would.
uint8_t channel_from_stored(const std::optional<std::string>& text);
// The stored PIN if it starts with a number in 0..9999999, else 0.
int32_t pin_from_stored(const std::optional<std::string>& text);

// The candidates' device paths joined by ", ", cut after the last whole entry that fits in
// kMaxPortListLength characters; "..." marks entries left out when it still fits.
std::string port_list_text(const std::vector<std::string>& names);

}  // namespace qv
