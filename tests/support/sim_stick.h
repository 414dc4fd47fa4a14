// A simulated stick ready for the configurator's operations, in virtual time: the SimRig of a
// scenario (its clock installed as the process clock), the port opened on it as start-up opens
// the stick, and a StickSession whose Stick works on that port, with an empty DeviceList and
// SensorSettings and the configurator's PIN and channel 0.
//
// Ready means what a stick is after bring-up: the default scenario's stick already holds the
// parameters bring-up requires (it is not fresh), so a test goes straight to its operation. A
// test that wants a bring-up passes a scenario of its own and runs one on stick().
//
//   test::SimStick sim;                              // no sensors
//   test::SimStick sim(scenario);                    // the scenario's sensors
//   test::SimStick sim(scenario, std::move(medium)); // a radio of the test's own
//   sensor_scan(sim.stick(), sim.session.device_list);
//
// A second stick in the same process lives on the first one's clock and opens under a name of
// its own; each has its own port, Stick and records:
//
//   test::SimStick second(first, scenario_b, "sim-b");
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "app/stick_session.h"
#include "serial/serial.h"
#include "sim/scenario.h"
#include "sim/sim_port.h"

namespace qv::test {

// A stick that needs no bring-up and has no sensors.
inline sim::Scenario ready_scenario() {
  sim::Scenario s;
  s.stick.fresh = false;
  return s;
}

class SimStick {
 public:
  explicit SimStick(const sim::Scenario& scenario = ready_scenario(),
                    const std::string& name = "sim")
      : rig(scenario, name) {
    open(name);
  }
  SimStick(const sim::Scenario& scenario, std::unique_ptr<sim::RadioMedium> medium,
           const std::string& name = "sim")
      : rig(scenario, std::move(medium), name) {
    open(name);
  }
  SimStick(SimStick& first, const sim::Scenario& scenario, const std::string& name)
      : rig(first.rig, scenario, name) {
    open(name);
  }
  SimStick(SimStick& first, const sim::Scenario& scenario, std::unique_ptr<sim::RadioMedium> medium,
           const std::string& name)
      : rig(first.rig, scenario, std::move(medium), name) {
    open(name);
  }
  SimStick(const SimStick&) = delete;
  SimStick& operator=(const SimStick&) = delete;

  Stick& stick() { return session.stick; }
  uint64_t now_ms() const { return rig.clock.now_us() / 1000; }

  sim::SimRig rig;
  SerialPortHolder port;
  StickSession session;  // goes before the port it points to

 private:
  void open(const std::string& name) {
    int err = -1;
    port.reset(ghw_serial_open(name.c_str(), 230400, "N", 1, 1, &err));
    EXPECT_NE(port, nullptr) << "opening " << name << ": " << err;
    session.stick.port = port.get();
  }
};

}  // namespace qv::test
