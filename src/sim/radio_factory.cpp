// Builds the radio medium for a scenario: the sensors its "sensors" array lists, or nothing
// when it lists none, so the stick sends its requests into empty air.
#include <string>
#include <vector>

#include "sim/radio.h"
#include "sim/scenario.h"
#include "sim/sensor_model.h"

namespace qv::sim {

std::unique_ptr<RadioMedium> make_radio_medium(const Scenario& scenario) {
  std::vector<SensorConfig> sensors;
  std::string error;
  // A loaded scenario has passed this check already; a hand-built one that fails it models
  // no sensors rather than half of them.
  if (!parse_sensors(scenario.sensors, scenario.sensor_defaults, &sensors, &error) ||
      sensors.empty())
    return nullptr;
  return std::make_unique<SensorMedium>(sensors, scenario.stick.seed);
}

}  // namespace qv::sim
