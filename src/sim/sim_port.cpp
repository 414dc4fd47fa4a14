/*
 * Connects port calls to a simulated stick that lives on a virtual clock. Configuring, reading,
 * writing and purging first bring the model up to the clock's present time and then test for a
 * lost device, so an unplug that has just fallen due is seen by the call that reaches it. Waiting
 * moves the clock, in jumps from one model event to the next. A rig ties clock, radio, stick and
 * port factory together and takes the factory out again when it is destroyed.
 */
#include "sim/sim_port.h"

#include <cerrno>
#include <memory>
#include <utility>

#include "sim/sensor_model.h"

namespace qv::sim {

int SimPort::open(const std::string& /*name*/) {
  if (open_) close();
  model_.advance_to(now());
  if (!model_.plugged()) return ENOENT;
  if (!model_.claim_line(this)) return EBUSY;
  open_ = true;
  // Kept so that an unplug followed by a replug still counts as a loss: the stick is back, but
  // under another generation, and this port answers EIO until it is reopened.
  generation_ = model_.plug_generation();
  // A freshly opened tty has an empty input queue: whatever the stick sent before is gone.
  model_.drop_output_due(now());
  return 0;
}

int SimPort::configure(const qv::LineConfig& cfg) {
  if (!open_) return EBADF;
  model_.advance_to(now());
  if (lost()) return EIO;
  config_ = cfg;
  return 0;
}

int SimPort::read(uint8_t* buf, size_t cap, size_t* got) {
  *got = 0;
  if (!open_) return EBADF;
  model_.advance_to(now());
  if (lost()) return EIO;
  *got = model_.take_output(now(), buf, cap);
  return 0;
}

int SimPort::write(const uint8_t* data, size_t n, size_t* written) {
  *written = 0;
  if (!open_) return EBADF;
  model_.advance_to(now());
  if (lost()) return EIO;
  model_.host_write(data, n, now());
  *written = n;
  return 0;
}

int SimPort::purge_input() {
  if (!open_) return EBADF;
  model_.advance_to(now());
  if (lost()) return EIO;
  model_.drop_output_due(now());
  return 0;
}

void SimPort::close() {
  if (!open_) return;
  open_ = false;
  model_.release_line(this);
}

bool SimPort::wait_input(uint32_t ms) {
  const uint64_t deadline = now() + uint64_t{ms} * 1000;
  if (!open_) {
    clock_.advance_to_us(deadline);
    return false;
  }
  for (;;) {
    model_.advance_to(now());
    if (lost()) return true;
    if (model_.output_ready(now())) return true;
    // A wake may bring no output, for instance when a host byte reaches the stick, so the loop
    // looks again after each jump. With a 50 ms limit and wakes at 2 and 7 ms, the clock stops at
    // 2, then at 7, and goes on to 50 only if nothing became readable.
    const auto wake = model_.next_wake_us();
    // (A wake that is not in the future can only come from a radio medium that does not move
    // its timer on; jump to the deadline rather than spin.)
    if (!wake || *wake > deadline || *wake <= now()) {
      clock_.advance_to_us(deadline);
      model_.advance_to(deadline);
      return lost() || model_.output_ready(deadline);
    }
    clock_.advance_to_us(*wake);
  }
}

qv::PortBackendFactory install_in_process(qv::VirtualClock& clock, StickModel& model,
                                          const std::string& name) {
  // The lambda needs the earlier factory, which is known only once the new one is installed; it
  // captures this shared cell, filled afterwards.
  auto previous = std::make_shared<qv::PortBackendFactory>();
  *previous =
      qv::set_port_backend_factory([&clock, &model, name, previous](const std::string& opened) {
        if (opened == name) return std::unique_ptr<qv::PortBackend>(new SimPort(model, clock));
        if (*previous) return (*previous)(opened);
        return qv::make_os_port_backend();
      });
  return *previous;
}

void uninstall_in_process(qv::PortBackendFactory previous) {
  qv::set_port_backend_factory(std::move(previous));
}

SimRig::SimRig(const Scenario& s, const std::string& name)
    : SimRig(s, make_radio_medium(s), name) {}

SimRig::SimRig(const Scenario& s, std::unique_ptr<RadioMedium> medium, const std::string& name)
    : owns_clock_(true),
      clock(own_clock_),
      scenario(s),
      radio(std::move(medium)),
      stick(s, radio.get()) {
  qv::set_clock(&clock);
  previous_factory_ = install_in_process(clock, stick, name);
}

SimRig::SimRig(SimRig& first, const Scenario& s, const std::string& name)
    : SimRig(first, s, make_radio_medium(s), name) {}

SimRig::SimRig(SimRig& first, const Scenario& s, std::unique_ptr<RadioMedium> medium,
               const std::string& name)
    : owns_clock_(false),
      clock(first.clock),
      scenario(s),
      radio(std::move(medium)),
      stick(s, radio.get()) {
  previous_factory_ = install_in_process(clock, stick, name);
}

SimRig::~SimRig() {
  // Members are destroyed after this body, so the factory goes while the clock and stick it refers
  // to still exist.
  uninstall_in_process(std::move(previous_factory_));
  if (owns_clock_) qv::set_clock(nullptr);
}

const SimSensor* SimRig::sensor(uint32_t address) const {
  const auto* medium = dynamic_cast<const SensorMedium*>(radio.get());
  return medium ? medium->find(address) : nullptr;
}

}  // namespace qv::sim
