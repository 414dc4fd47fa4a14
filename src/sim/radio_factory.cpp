// Builds the radio medium for a scenario. Sensors are not modelled yet: every request goes
// into empty air, so scans find nothing and addressed requests stay unanswered. The sensor
// model plugs in here.
#include "sim/radio.h"
#include "sim/scenario.h"

namespace qv::sim {

std::unique_ptr<RadioMedium> make_radio_medium(const Scenario& /*scenario*/) { return nullptr; }

}  // namespace qv::sim
