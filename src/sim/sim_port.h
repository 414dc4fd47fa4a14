// The in-process port: the simulated stick behind the port backend seam, in virtual time.
//
// A test builds a StickModel, installs it under a port name (default "sim") and then uses the
// ordinary ghw_serial_* operations; ghw_serial_open("sim", ...) opens the model. Time passes
// only when somebody sleeps on the VirtualClock or waits for input, and a wait jumps straight
// to the next byte the stick sends, so a 2000 ms limit costs no wall time and nothing spins.
#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"
#include "serial/port_backend.h"
#include "sim/radio.h"
#include "sim/scenario.h"
#include "sim/stick_model.h"

namespace qv::sim {

class SimSensor;

// The descriptor the in-process port shows in diagnostics.
inline constexpr int kSimPortHandle = 3;

class SimPort final : public qv::PortBackend {
 public:
  SimPort(StickModel& model, qv::VirtualClock& clock) : model_(model), clock_(clock) {}
  ~SimPort() override { close(); }

  // ENOENT while the stick is unplugged, EBUSY while another port has it open.
  int open(const std::string& name) override;
  // Remembers the settings (line_config()); EIO when the device is gone.
  int configure(const qv::LineConfig& cfg) override;
  // The stick's bytes due by the clock's now. EIO once the stick was unplugged after open.
  int read(uint8_t* buf, size_t cap, size_t* got) override;
  // Hands the bytes to the stick, each arriving one wire time after the one before.
  int write(const uint8_t* data, size_t n, size_t* written) override;
  int purge_input() override;
  void close() override;
  int handle() const override { return open_ ? kSimPortHandle : -1; }
  // Moves the clock to the first output byte or to now + ms, whichever is first. A lost
  // device reports input at once (like POLLHUP), so the next read sees the loss.
  bool wait_input(uint32_t ms) override;

  const qv::LineConfig& line_config() const { return config_; }

 private:
  bool lost() const { return !model_.plugged() || model_.plug_generation() != generation_; }
  uint64_t now() const { return clock_.now_us(); }

  StickModel& model_;
  qv::VirtualClock& clock_;
  qv::LineConfig config_;
  bool open_ = false;
  uint32_t generation_ = 0;
};

// Makes ghw_serial_open(name, ...) open the model; every other name goes to the factory that
// was installed before (the OS backend when there was none). Returns that earlier factory,
// which uninstall_in_process puts back. The caller keeps clock and model alive until then.
qv::PortBackendFactory install_in_process(qv::VirtualClock& clock, StickModel& model,
                                          const std::string& name = "sim");
void uninstall_in_process(qv::PortBackendFactory previous = nullptr);

// Everything a virtual-time test needs in one object: a VirtualClock installed as the process
// clock, the radio medium and stick of a scenario, and the port installed under "sim".
//
//   qv::sim::SimRig rig(scenario);          // or SimRig rig; for a fresh stick, no sensors
//   int err = 0;
//   qv::SerialPort* port = qv::ghw_serial_open("sim", 230400, "N", 1, 1, &err);
//
// Two sticks plugged into one machine: the second rig is made on the first one's clock and
// under a name of its own, so that time passes for both sticks together and each name opens
// its own stick. Rigs go in the reverse order of their making (as locals and members do).
//
//   qv::sim::SimRig first(scenario_a, "sim-a");
//   qv::sim::SimRig second(first, scenario_b, "sim-b");
class SimRig {
 public:
  explicit SimRig(const Scenario& scenario = Scenario{}, const std::string& name = "sim");
  // With a radio medium of the test's own instead of the scenario's sensors.
  SimRig(const Scenario& scenario, std::unique_ptr<RadioMedium> medium,
         const std::string& name = "sim");
  // Another stick on the clock of `first`, which it leaves installed as the process clock.
  SimRig(SimRig& first, const Scenario& scenario, const std::string& name);
  SimRig(SimRig& first, const Scenario& scenario, std::unique_ptr<RadioMedium> medium,
         const std::string& name);
  ~SimRig();
  SimRig(const SimRig&) = delete;
  SimRig& operator=(const SimRig&) = delete;

  // The simulated sensor with this address, to look at its state and read its flash
  // (SimSensor::flash_read); null without such a sensor or with a medium of the test's own.
  const SimSensor* sensor(uint32_t address) const;

 private:
  qv::VirtualClock own_clock_;
  bool owns_clock_;

 public:
  qv::VirtualClock& clock;  // this rig's own, or the one of the rig it shares time with
  Scenario scenario;
  std::unique_ptr<RadioMedium> radio;  // null when the scenario models no sensors
  StickModel stick;

 private:
  qv::PortBackendFactory previous_factory_;
};

}  // namespace qv::sim
