// The Win32 backend's pure parts: the DCB built from the line settings, and which Win32 errors
// the serial layer takes for a device that went away.
#include <gtest/gtest.h>

#include <cerrno>

#include "serial/serial.h"
#include "serial/win32_backend.h"

namespace qv {
namespace {

// What the driver reported: every field the DCB translation must overwrite holds something
// else, and the fields it must leave alone hold markers.
DCB driver_dcb() {
  DCB d{};
  d.DCBlength = sizeof d;
  d.BaudRate = 1200;
  d.fBinary = 0;
  d.fParity = 1;
  d.Parity = MARKPARITY;
  d.ByteSize = 5;
  d.StopBits = ONE5STOPBITS;
  d.fOutxCtsFlow = 1;
  d.fOutxDsrFlow = 1;
  d.fDtrControl = DTR_CONTROL_HANDSHAKE;
  d.fDsrSensitivity = 1;
  d.fTXContinueOnXoff = 1;
  d.fOutX = 1;
  d.fInX = 1;
  d.fErrorChar = 1;
  d.fNull = 1;
  d.fRtsControl = RTS_CONTROL_TOGGLE;
  d.fAbortOnError = 1;
  d.XonLim = 1234;
  d.XoffLim = 4321;
  d.XonChar = 'a';
  d.XoffChar = 'b';
  d.ErrorChar = 'e';
  d.EofChar = 'f';
  d.EvtChar = 'g';
  return d;
}

TEST(Win32LineConfig, DcbCarriesTheLineSettingsAndKeepsTheRest) {
  struct Case {
    uint32_t baud;
    const char* parity;
    int stop;
    int flow;
    DWORD baud_rate;
    BYTE byte_size, parity_code, stop_bits;
    DWORD f_parity, cts, rts, outx;
    char xon, xoff;
  };
  const Case cases[] = {
      // The stick: 230400 8N1 with RTS/CTS.
      {230400, "N", 1, 1, 230400, 8, NOPARITY, ONESTOPBIT, 0, 1, RTS_CONTROL_HANDSHAKE, 0, 'a',
       'b'},
      // Lower case: 7 bits; XON/XOFF on output sets the two characters.
      {19200, "e", 2, 2, 19200, 7, EVENPARITY, TWOSTOPBITS, 1, 0, RTS_CONTROL_ENABLE, 1, 0x11,
       0x13},
      {57600, "O", 1, 0, 9600, 8, ODDPARITY, ONESTOPBIT, 1, 0, RTS_CONTROL_ENABLE, 0, 'a', 'b'},
      {250000, "S", 3, 0, 250000, 8, SPACEPARITY, ONESTOPBIT, 1, 0, RTS_CONTROL_ENABLE, 0, 'a',
       'b'},
      {115200, "n", 1, 0, 115200, 7, NOPARITY, ONESTOPBIT, 0, 0, RTS_CONTROL_ENABLE, 0, 'a', 'b'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.baud) + c.parity);
    const DCB d =
        dcb_from_line_config(driver_dcb(), serial_line_config(c.baud, c.parity, c.stop, c.flow));
    EXPECT_EQ(d.DCBlength, sizeof(DCB));
    EXPECT_EQ(d.BaudRate, c.baud_rate);
    EXPECT_EQ(d.fBinary, 1u);
    EXPECT_EQ(d.ByteSize, c.byte_size);
    EXPECT_EQ(d.Parity, c.parity_code);
    EXPECT_EQ(d.fParity, c.f_parity);
    EXPECT_EQ(d.StopBits, c.stop_bits);
    EXPECT_EQ(d.fOutxCtsFlow, c.cts);
    EXPECT_EQ(d.fRtsControl, c.rts);
    EXPECT_EQ(d.fOutX, c.outx);
    EXPECT_EQ(d.XonChar, c.xon);
    EXPECT_EQ(d.XoffChar, c.xoff);
    // Always: DTR held on, no DSR, no input flow control, bytes passed as received.
    EXPECT_EQ(d.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_EQ(d.fOutxDsrFlow, 0u);
    EXPECT_EQ(d.fDsrSensitivity, 0u);
    EXPECT_EQ(d.fTXContinueOnXoff, 0u);
    EXPECT_EQ(d.fInX, 0u);
    EXPECT_EQ(d.fErrorChar, 0u);
    EXPECT_EQ(d.fNull, 0u);
    EXPECT_EQ(d.fAbortOnError, 0u);
    EXPECT_EQ(d.EofChar, 0);
    EXPECT_EQ(d.EvtChar, 0);
    // What the driver chose for the rest stays.
    EXPECT_EQ(d.XonLim, 1234);
    EXPECT_EQ(d.XoffLim, 4321);
    EXPECT_EQ(d.ErrorChar, 'e');
  }
}

TEST(Win32LineConfig, ComPortsAbove9OpenInTheDeviceNamespace) {
  struct Case {
    const char* name;
    const char* opened;
  };
  const Case cases[] = {
      {"COM9", "COM9"},          {"COM10", "\\\\.\\COM10"},
      {"COM12", "\\\\.\\COM12"}, {"COM127", "\\\\.\\COM127"},
      {"com12", "com12"},  // only the upper-case prefix counts
      {"COMX", "COMX"},          {"\\\\.\\COM12", "\\\\.\\COM12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serial_open_name(c.name), c.opened);
    EXPECT_EQ(serial_record_name(serial_open_name(c.name)), c.opened);
  }
}

// The serial layer closes the port for reopening exactly when the device went away; any other
// failure fails one call and leaves the port open.
TEST(Win32LineConfig, Win32ErrorsMapToTheDeviceLossRuleAndTheOpenErrors) {
  struct Case {
    DWORD error;
    Win32Call call;
    int expected;
    bool device_loss;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, Win32Call::Open, ENOENT, false},
      {ERROR_PATH_NOT_FOUND, Win32Call::Open, ENOENT, false},
      // A port another program holds.
      {ERROR_ACCESS_DENIED, Win32Call::Open, EBUSY, false},
      {ERROR_SHARING_VIOLATION, Win32Call::Open, EBUSY, false},
      {ERROR_PRIVILEGE_NOT_HELD, Win32Call::Open, EACCES, false},
      // A device that went away while open.
      {ERROR_ACCESS_DENIED, Win32Call::Io, EIO, true},
      {ERROR_INVALID_HANDLE, Win32Call::Io, EBADF, true},
      {ERROR_DEVICE_REMOVED, Win32Call::Io, ENODEV, true},
      {ERROR_BAD_COMMAND, Win32Call::Io, ENODEV, true},
      {ERROR_NOT_READY, Win32Call::Io, ENODEV, true},
      {ERROR_GEN_FAILURE, Win32Call::Io, EIO, true},
      {ERROR_OPERATION_ABORTED, Win32Call::Io, EIO, true},
      {ERROR_BROKEN_PIPE, Win32Call::Io, EIO, true},
      // One call failed; the port stays.
      {ERROR_INVALID_PARAMETER, Win32Call::Io, EINVAL, false},
      {ERROR_NOT_SUPPORTED, Win32Call::Io, EINVAL, false},
      {ERROR_SEM_TIMEOUT, Win32Call::Io, ETIMEDOUT, false},
      {ERROR_NOT_ENOUGH_MEMORY, Win32Call::Io, ENOMEM, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const int err = errno_of_win32_error(c.error, c.call);
    EXPECT_EQ(err, c.expected);
    EXPECT_EQ(serial_error_is_device_loss(err), c.device_loss);
  }
}

}  // namespace
}  // namespace qv
