// The simulated sensor the settings dialogs are tested with, as a model and as widgets.
#pragma once

#include <cstdint>

#include "sim/sensor_config.h"

namespace qv::testing {

// A sensor with a value in every setting and a different one in every default:
//   basic     right on, left off, right 100 % (8), left 60 % (12);
//             defaults right 90 % (9), left code 5 (no percent)
//   advanced  flag_bit0, switch out, volume; peak -45, speed 50, low 1000, high 200, special
//             mode 1, approaching only;
//             defaults vibration only; peak -60 (FF C4), speed 110, low 500, high 65535,
//             special mode 5 (no name), approaching only
// Every reply comes 4 ms after its request.
inline sim::SensorConfig settings_test_sensor(uint32_t address) {
  sim::SensorConfig c;
  c.address = address;
  c.reply_delay_us = {{4000, 4000}};
  sim::SensorValues& v = c.settings;
  v.right_enable = true;
  v.left_enable = false;
  v.right_sensitivity = 8;
  v.left_sensitivity = 12;
  v.flags = 0x0B;
  v.peak_limit = -45;
  v.speed_level = 50;
  v.sample_time_low = 1000;
  v.sample_time_high = 200;
  v.mode = 0x11;
  sim::SensorValues& d = c.defaults;
  d.right_sensitivity = 9;
  d.left_sensitivity = 5;
  d.flags = 0x04;
  d.peak_limit = -60;
  d.speed_level = 110;
  d.sample_time_low = 500;
  d.sample_time_high = 65535;
  d.mode = 0x15;
  return c;
}

}  // namespace qv::testing
