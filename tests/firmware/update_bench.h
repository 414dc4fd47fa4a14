// One sensor behind a ready simulated stick, for whole updates in virtual time: an image of
// pseudo-random blocks in a file of its own, the scenario's line noise and sensor faults, the
// UI recording every detail text and box, the trace captured. The stress and the recovery
// tests share it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/ui.h"
#include "firmware/detail_ui.h"
#include "firmware/firmware.h"
#include "platform/byte_order.h"
#include "platform/trace.h"
#include "sensor/device_list.h"
#include "sim/scenario.h"
#include "sim/sensor_model.h"
#include "sim/sim_port.h"
#include "support/sim_stick.h"

namespace qv::firmware_test {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kSensor = 0x10203040;
inline constexpr uint16_t kFullImageBlocks = 512;  // 64 KiB
inline constexpr uint32_t kImageFirmware = 0x020304;
inline constexpr uint32_t kSensorRestartMs = 800;  // after the finish

// A valid image of pseudo-random bytes: no block is empty, so every one goes on the air, and a
// block that lands damaged or in the wrong place shows in the flash.
inline Bytes random_image(uint16_t blocks) {
  Bytes file(size_t{blocks} * kFirmwareBlockSize);
  std::mt19937 gen(2024);
  for (uint8_t& b : file) b = static_cast<uint8_t>(gen());
  store_le16(&file[4], blocks);
  file[6] = 'R', file[7] = 'S', file[8] = 'B', file[9] = 'S';
  store_le32(&file[0], firmware_crc32(std::span<const uint8_t>(file).subspan(4)));
  return file;
}

struct Conditions {
  uint64_t seed = 1;
  double line_noise = 0.0;        // of the serial bytes, both ways
  std::string damage_frame = "";  // more of the stick's "corrupt" fault: "key": value, ...
  std::string sensor_faults = "{}";
  bool bootloader = false;  // the sensor starts in its bootloader
  uint32_t erase_ms = 1200;
  uint16_t blocks = kFullImageBlocks;
};

// The scenario of one sensor behind a ready stick on channel 21, under the conditions.
inline sim::Scenario scenario_for(const Conditions& s) {
  std::string faults = R"({"corrupt": {"byte_probability": )" + std::to_string(s.line_noise);
  if (!s.damage_frame.empty()) faults += ", " + s.damage_frame;
  faults += "}}";
  const std::string doc = R"({"seed": )" + std::to_string(s.seed) +
                          R"(, "stick": {"fresh": false, "channel": 21}, "faults": )" + faults +
                          R"(, "sensors": [{"address": )" + std::to_string(kSensor) +
                          R"(, "bootloader": )" + (s.bootloader ? "true" : "false") +
                          R"(, "erase_ms": )" + std::to_string(s.erase_ms) + R"(, "restart_ms": )" +
                          std::to_string(kSensorRestartMs) +
                          R"(, "images": [{"crc": "*", "firmware": "2.3.4", "build": 300}])"
                          R"(, "faults": )" +
                          s.sensor_faults + "}]}";
  std::string error;
  auto scenario = sim::parse_scenario_text(doc, &error);
  EXPECT_TRUE(scenario) << error;
  return scenario ? *scenario : test::ready_scenario();
}

// One sensor behind a ready stick, the image in a file of its own, the UI recording and the
// trace captured.
struct Bench {
  explicit Bench(const Conditions& s) : image(random_image(s.blocks)), sim(scenario_for(s)) {}
  int update(bool in_bootloader = false) {
    DeviceRecord target;
    target.address = kSensor;
    target.in_bootloader = in_bootloader ? 1 : 0;
    return update(target);
  }
  int update(const DeviceRecord& target) {
    return update_from_file(sim.stick(), &target, file.path.string());
  }
  const sim::SimSensor& sensor() const { return *sim.rig.sensor(kSensor); }
  bool flash_holds_the_file() const { return sensor().flash_read(0, image.size()) == image; }
  // After the finish the sensor restarts (800 ms) and checks its flash.
  void let_the_sensor_restart() { sim.rig.clock.sleep_ms(2000); }
  // The sensor came back from the update running the file: the flash is the file's bytes and
  // the sensor runs the image's firmware, not its bootloader.
  bool runs_the_file() const {
    return flash_holds_the_file() && !sensor().in_bootloader() &&
           sensor().firmware() == kImageFirmware;
  }

  Bytes image;
  test::SimStick sim;
  ImageFile file{image, "qv_fw_bench"};
  DetailUi ui;
  ScopedUi installed{ui};
  TraceCapture trace;
};

// A failed update shows exactly one box, the one that names its code.
inline void expect_one_box_for(const Bench& b, int rc) {
  ASSERT_EQ(b.ui.boxes.size(), 1u);
  EXPECT_EQ(b.ui.boxes[0].rfind("ERROR: Error " + std::to_string(rc) + " !\n\n", 0), 0u)
      << b.ui.boxes[0];
}

// A successful update: no box, and after its restart the sensor runs exactly the file.
inline void expect_running_the_file(Bench& b) {
  EXPECT_TRUE(b.ui.boxes.empty());
  EXPECT_EQ(b.ui.details.back(), "done, restarting...");
  b.let_the_sensor_restart();
  EXPECT_TRUE(b.flash_holds_the_file()) << "success reported, but the flash differs from the file";
  EXPECT_FALSE(b.sensor().in_bootloader());
  EXPECT_EQ(b.sensor().firmware(), kImageFirmware);
}

}  // namespace qv::firmware_test
