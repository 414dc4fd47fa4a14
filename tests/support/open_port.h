// The stick port through the ghw_serial_* operations, for the tests of the OS backends over a
// real device: opened as start-up opens it, and read until a reply is complete.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "serial/serial.h"

namespace qv::test {

using Port = SerialPortHolder;

// Opens and configures a port (by default as start-up opens the stick); the test fails when
// that does not work.
inline Port open_port(const std::string& name, uint32_t baud = 230400, const char* parity = "N",
                      int stop = 1, int flow = 1) {
  int err = -1;
  Port port(ghw_serial_open(name.c_str(), baud, parity, stop, flow, &err));
  EXPECT_NE(port, nullptr) << name;
  EXPECT_EQ(err, kSerialOpenOk) << name;
  return port;
}

// Reads through the port until `expect` bytes came or nothing more arrives for 500 ms.
inline std::string read_all(SerialPort* port, size_t expect) {
  std::string out;
  uint8_t buf[100];
  uint32_t got = 0;
  while (out.size() < expect && ghw_serial_wait_input(port, 500)) {
    if (ghw_serial_read(port, buf, sizeof buf, &got) != 1 || got == 0) break;
    out.append(reinterpret_cast<char*>(buf), got);
  }
  return out;
}

}  // namespace qv::test
