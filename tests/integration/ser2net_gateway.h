// The gateway the CTest fixture ser2net_gateway runs (ser2net_gateway.sh): qorvemo-sim on a pty
// served by ser2net on loopback. Its state folder (QV_SER2NET_STATE) holds the two ports; a
// test that needs them skips when ser2net is missing (the fixture said so), and CI makes that a
// failure of the fixture (QV_REQUIRE_SER2NET=1).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace qv::test {

// The port the fixture wrote ("rfc2217_port", "raw_port"), or 0 when ser2net is missing.
inline uint16_t gateway_port(const char* which) {
  std::ifstream in(std::string(QV_SER2NET_STATE) + "/" + which);
  unsigned port = 0;
  in >> port;
  return static_cast<uint16_t>(port);
}

// "rfc2217://127.0.0.1:PORT" or "socket://127.0.0.1:PORT".
inline std::string url(const char* scheme, uint16_t port) {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
}

// The gateway's port name for a scheme: "rfc2217" reaches the RFC 2217 accepter, "socket" the
// raw one.
inline std::string gateway_port_name(const char* scheme) {
  const bool rfc = std::strcmp(scheme, "rfc2217") == 0;
  return url(scheme, gateway_port(rfc ? "rfc2217_port" : "raw_port"));
}

}  // namespace qv::test

#define REQUIRE_GATEWAY()                                                          \
  do {                                                                             \
    if (::qv::test::gateway_port("rfc2217_port") == 0)                             \
      GTEST_SKIP() << "no ser2net gateway (install ser2net; see ser2net_gateway)"; \
  } while (0)
