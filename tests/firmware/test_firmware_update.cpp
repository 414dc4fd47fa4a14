// Programming through the simulated sensors' bootloader, in virtual time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/operations.h"
#include "app/ui.h"
#include "firmware/detail_ui.h"
#include "firmware/firmware.h"
#include "link/link.h"
#include "platform/byte_order.h"
#include "platform/trace.h"
#include "sensor/device_list.h"
#include "serial/serial.h"
#include "sim/scenario.h"
#include "sim/sensor_model.h"
#include "sim/sim_port.h"
#include "support/sim_stick.h"

using namespace qv;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

using RecordingUi = qv::firmware_test::DetailUi;

// A valid image of `blocks` blocks whose block `empty` (if any) is all 0xFF.
Bytes image_of(uint16_t blocks, int empty = -1) {
  Bytes file(blocks * kFirmwareBlockSize);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + 3);
  if (empty >= 0) std::fill_n(file.begin() + empty * 128, 128, 0xFF);
  store_le16(&file[4], blocks);
  file[6] = 'R', file[7] = 'S', file[8] = 'B', file[9] = 'S';
  store_le32(&file[0], firmware_crc32(std::span<const uint8_t>(file).subspan(4)));
  return file;
}

// The scenario of a ready stick on channel 21 with the sensors of `sensors_json`.
sim::Scenario scenario_with(const std::string& sensors_json) {
  std::string error;
  auto s = sim::parse_scenario_text(
      R"({"seed": 3, "stick": {"fresh": false, "channel": 21}, "sensors": )" + sensors_json + "}",
      &error);
  EXPECT_TRUE(s) << error;
  return s ? *s : test::ready_scenario();
}

// One simulated stick with the sensors of `sensors_json`, the image written to a file of its
// own, and the UI recording.
struct Bench {
  Bench(const std::string& sensors_json, const Bytes& image)
      : image(image), sim(scenario_with(sensors_json)) {}
  DeviceRecord record(uint32_t address, bool in_bootloader = false) const {
    DeviceRecord r;
    r.address = address;
    r.in_bootloader = in_bootloader ? 1 : 0;
    return r;
  }
  // The update of the image file through the bench's stick.
  int update(const DeviceRecord* target) {
    return firmware_test::update_from_file(sim.stick(), target, file.path.string());
  }
  uint64_t ms() const { return sim.now_ms(); }

  Bytes image;
  test::SimStick sim;
  firmware_test::ImageFile file{image, "qv_fw"};
  RecordingUi ui;
  ScopedUi installed{ui};
  TraceCapture trace;
};

constexpr const char* kImages = R"("images": [{"crc": "*", "firmware": "2.3.4", "build": 300}])";

}  // namespace

// The whole update: the texts in order, every block but the empty one on the air, the flash
// equal to the file, and after the restart the sensor runs the image's version.
TEST(FirmwareUpdate, ProgramsTheImageAndTheSensorComesBackRunningIt) {
  const Bytes image = image_of(20, 6);
  Bench b(std::string(R"([{"address": 1, "erase_ms": 1200, "restart_ms": 800, )") + kImages + "}]",
          image);
  const DeviceRecord target = b.record(1);
  EXPECT_EQ(b.update(&target), 0);
  EXPECT_TRUE(b.ui.boxes.empty());
  EXPECT_EQ(b.sim.stick().DumpSuppressMask, 0);
  ASSERT_GE(b.ui.details.size(), 4u);
  EXPECT_EQ(b.ui.details[0], "Switch to Bootloader");
  EXPECT_EQ(b.ui.details[1], "Erase Flash");
  EXPECT_EQ(b.ui.count("Blk 0006 of 0020"), 0u);  // empty: never sent
  EXPECT_EQ(b.ui.count("Blk 0019 of 0020"), 1u);
  EXPECT_EQ(b.ui.details.back(), "done, restarting...");
  b.sim.rig.clock.sleep_ms(2000);
  const sim::SimSensor* s = b.sim.rig.sensor(1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->flash_read(0, image.size()), image);
  EXPECT_FALSE(s->in_bootloader());
  EXPECT_EQ(s->firmware(), 0x020304u);
}

// The image qorvemo-sim writes for training is one the configurator takes and the simulated
// sensor runs: the two sides check it independently.
TEST(FirmwareUpdate, TheSimulatorsTrainingImageLoadsAndRuns) {
  const Bytes image = sim::training_image(8);
  Bench b(std::string(R"([{"address": 1, "erase_ms": 600, "restart_ms": 500, )") + kImages + "}]",
          image);
  const DeviceRecord target = b.record(1);
  EXPECT_EQ(b.update(&target), 0);
  b.sim.rig.clock.sleep_ms(1000);
  EXPECT_FALSE(b.sim.rig.sensor(1)->in_bootloader());
  EXPECT_EQ(b.sim.rig.sensor(1)->firmware(), 0x020304u);
}

// A sensor in its bootloader is not switched; a refused switch, an erase that never ends and
// blocks that are never taken each end the update with their code and one box.
TEST(FirmwareUpdate, EachFailureEndsWithItsCodeAndBox) {
  struct Case {
    const char* name;
    std::string faults;
    bool in_bootloader;
    int code;
    std::string box;
  };
  const std::vector<Case> cases = {
      {"switch refused through its status", R"({"deny": {"0x05:0x32": 3}})", false, 49,
       "ERROR: Error 49 !\n\nCannot switch to bootloader (0/3)"},
      {"erase never ends", R"({"erase_never_ends": true})", true, 91,
       "ERROR: Error 91 !\n\nFlash erase failed!"},
      {"block 3 never acknowledged", R"({"lose_replies": {"requests": ["0x08"], "blocks": [3]}})",
       true, 41, "ERROR: Error 41 !\n\nError programming block 3 of 8"},
      {"block 3 refused with status 2", R"({"block_status": [{"blocks": 3, "status": 2}]})", true,
       49, "ERROR: Error 49 !\n\nError programming block 3 of 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bootloader = c.in_bootloader ? R"("bootloader": true, )" : "";
    Bench b(R"([{"address": 1, "erase_ms": 600, )" + bootloader + R"("faults": )" + c.faults + "}]",
            image_of(8));
    const DeviceRecord target = b.record(1, c.in_bootloader);
    EXPECT_EQ(b.update(&target), c.code);
    EXPECT_EQ(b.ui.boxes, std::vector<std::string>{c.box});
    EXPECT_EQ(b.sim.stick().DumpSuppressMask, 0);
    EXPECT_EQ(b.ui.details.front(), c.in_bootloader ? "Erase Flash" : "Switch to Bootloader");
    if (c.code == 91) {
      EXPECT_EQ(b.ui.count("Erase Flash..........."), 1u);  // eleven polls
    }
    if (c.box.find("programming block") != std::string::npos) {
      EXPECT_EQ(b.ui.count("Blk 0003 retry 7 (err " + std::string(c.code == 41 ? "-1" : "2") + ")"),
                1u);
      EXPECT_EQ(b.ui.count("Blk 0003 retry 8 (err -1)"), 0u);
    }
  }
}

// An acknowledgement with a wrong echo is no acceptance: the attempt waits on, and its retry
// text shows the last error of its last poll, in which nothing came (-1), not the echo's -2.
TEST(FirmwareUpdate, AWrongEchoThenSilenceIsRetriedAsNothingCame) {
  Bench b(std::string(R"([{"address": 1, "bootloader": true, "erase_ms": 0, "faults": )"
                      R"({"wrong_echo": {"requests": ["0x08"], "count": 1}}, )") +
              kImages + "}]",
          image_of(8));
  const DeviceRecord target = b.record(1, true);
  EXPECT_EQ(b.update(&target), 0);
  EXPECT_EQ(b.ui.count("Blk 0000 retry 1 (err -1)"), 1u);
  EXPECT_EQ(b.ui.count("Blk 0000 retry 1 (err -2)"), 0u);
}

// Busy answers are repeated after 300 ms without counting as retries.
TEST(FirmwareUpdate, BusyTwiceThenTakenNeedsNoRetry) {
  Bench b(std::string(R"([{"address": 1, "bootloader": true, "erase_ms": 0, "faults": )"
                      R"({"block_status": [{"blocks": 5, "status": 1, "count": 2}]}, )") +
              kImages + "}]",
          image_of(8));
  const DeviceRecord target = b.record(1, true);
  EXPECT_EQ(b.update(&target), 0);
  EXPECT_EQ(b.ui.count("Blk 0005 busy"), 2u);
  for (const std::string& d : b.ui.details) EXPECT_EQ(d.find("retry"), std::string::npos) << d;
}

// A sensor that answers busy for ever ends the update with 41 once every attempt has run out
// of busy answers; the box says that it answered and stayed busy, not that nothing came.
TEST(FirmwareUpdate, ASensorThatStaysBusyIsNamedAsSuch) {
  Bench b(std::string(R"([{"address": 1, "bootloader": true, "erase_ms": 0, "faults": )"
                      R"({"block_status": [{"blocks": 3, "status": 1}]}, )") +
              kImages + "}]",
          image_of(8));
  const DeviceRecord target = b.record(1, true);
  EXPECT_EQ(b.update(&target), 41);
  ASSERT_EQ(b.ui.boxes.size(), 1u);
  EXPECT_EQ(b.ui.boxes[0],
            "ERROR: Error 41 !\n\nError programming block 3 of 8\n\nThe sensor stayed busy: it "
            "answered every attempt, but took none.");
  EXPECT_EQ(b.ui.count("Blk 0003 retry 7 (err 1)"), 1u);
}

// A broadcast reaches every sensor: switch, a fixed erase wait, blocks confirmed by the stick.
TEST(FirmwareUpdate, ABroadcastProgramsEverySensor) {
  const Bytes image = image_of(6);
  const std::string sensor = std::string(R"("erase_ms": 1000, "restart_ms": 500, )") + kImages;
  Bench b("[{\"address\": 1, " + sensor + "}, {\"address\": 2, " + sensor + "}, {\"address\": 3, " +
              sensor + "}]",
          image);
  EXPECT_EQ(b.update(nullptr), 0);
  EXPECT_EQ(b.ui.count("Erase Flash........"), 1u);  // eight fixed waits
  b.sim.rig.clock.sleep_ms(2000);
  for (uint32_t a : {1u, 2u, 3u}) {
    SCOPED_TRACE(a);
    EXPECT_EQ(b.sim.rig.sensor(a)->flash_read(0, image.size()), image);
    EXPECT_FALSE(b.sim.rig.sensor(a)->in_bootloader());
  }
}

// A bad file never reaches a sensor.
TEST(FirmwareUpdate, ABadFileSendsNothing) {
  Bytes image = image_of(4);
  image[20] ^= 0x01;
  Bench b(R"([{"address": 1}])", image);
  const DeviceRecord target = b.record(1);
  EXPECT_EQ(b.update(&target), 1);
  EXPECT_EQ(b.ui.boxes,
            std::vector<std::string>{"ERROR: Error 1 !\n\n" + b.file.path.string() + " bad CRC !"});
  EXPECT_TRUE(b.ui.details.empty());
  EXPECT_EQ(b.trace.text().find("TXmsg"), std::string::npos);
}

// The Flash Firmware command: completion is reported only on 0; a failure's box is the
// update's own; a sensor in its bootloader is flashed, never refused.
TEST(FlashFirmwareCommand, ReportsCompletionOnlyOnSuccess) {
  for (const bool good : {true, false}) {
    SCOPED_TRACE(good);
    Bytes image = image_of(4);
    if (!good) image[30] ^= 0x01;
    Bench b(std::string(R"([{"address": 1, "bootloader": true, "erase_ms": 0, )") + kImages + "}]",
            image);
    const DeviceRecord target = b.record(1, true);
    EXPECT_EQ(command_flash_firmware(b.sim.session, &target, b.file.path.string()), good ? 0 : 1);
    ASSERT_EQ(b.ui.boxes.size(), 1u);
    EXPECT_EQ(b.ui.boxes[0].rfind(good ? "Info: Firmware update completed" : "ERROR: Error 1", 0),
              0u)
        << b.ui.boxes[0];
  }
}
