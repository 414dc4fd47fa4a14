// Whole updates of a 64 KiB image through a lossy radio and a noisy serial line, in virtual
// time: whatever happens, an update either reports success with the sensor running exactly the
// file, or fails with its code and its one box. Also a power cut in the middle of the blocks,
// and the recovery of a sensor left in its bootloader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "app/ui.h"
#include "firmware/detail_ui.h"
#include "firmware/firmware.h"
#include "firmware/update_bench.h"
#include "link/link.h"
#include "platform/byte_order.h"
#include "platform/trace.h"
#include "sensor/device_list.h"
#include "sensor/scan.h"
#include "serial/serial.h"
#include "sim/scenario.h"
#include "sim/sensor_model.h"
#include "sim/sim_port.h"
#include "support/sim_stick.h"

using namespace qv;
using namespace qv::firmware_test;

namespace {

// Under AddressSanitizer a run costs about 25 times as much; the longest loop runs fewer seeds
// there (the sanitizer looks for memory faults, which the first seeds reach as well).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif
#else
constexpr bool kUnderAsan = false;
#endif

std::string lose_block_acks(double probability) {
  return R"({"lose_replies": {"requests": ["0x08"], "probability": )" +
         std::to_string(probability) + "}}";
}

// ---- lost acknowledgements, a noisy line ---------------------------------------------------

struct Stress {
  const char* name;
  double ack_loss;    // of the block acknowledgements
  double line_noise;  // of the serial bytes, both ways
  int seeds;
  bool all_succeed;  // see the cases
};

// The case's name in test listings, rather than its bytes.
void PrintTo(const Stress& s, std::ostream* os) { *os << s.name; }

class FirmwareStress : public testing::TestWithParam<Stress> {};

TEST_P(FirmwareStress, EveryRunSucceedsWithTheImageOrFailsWithItsBox) {
  const Stress& c = GetParam();
  int succeeded = 0;
  std::string codes;
  for (int seed = 1; seed <= c.seeds; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Bench b(Conditions{.seed = static_cast<uint64_t>(seed),
                       .line_noise = c.line_noise,
                       .sensor_faults = lose_block_acks(c.ack_loss)});
    const int rc = b.update();
    EXPECT_EQ(b.sim.stick().DumpSuppressMask, 0);
    if (rc == 0) {
      ++succeeded;
      expect_running_the_file(b);
    } else {
      expect_one_box_for(b, rc);
    }
    codes += " " + std::to_string(rc);
  }
  RecordProperty("runs_succeeded", succeeded);
  std::printf("%s: %d of %d runs ended with 0; codes:%s\n", c.name, succeeded, c.seeds,
              codes.c_str());
  if (c.all_succeed) {
    EXPECT_EQ(succeeded, c.seeds);
  }
}

// With 1 % of the serial bytes damaged, no run gets through, whatever the loss: a block request
// is 144 bytes on the line and arrives whole with a chance of 0.99^144 (24 %), its 13-byte
// acknowledgement with 0.99^13 (88 %), so a block fails all eight attempts with a chance of at
// least 1 in 6; and the switch, erase, erase polls and finish are not repeated at all. These
// runs check the failures only.
//
// On a clean line every run must succeed: only block acknowledgements are lost, and a block
// fails only when all eight of its are, a chance of 0.05^8 (4e-11) or 0.2^8 (3e-6) per block,
// at most 1.3e-3 for the 512 blocks of a run. The seeds make each run repeat exactly.
INSTANTIATE_TEST_SUITE_P(Runs, FirmwareStress,
                         testing::Values(Stress{"loss5_noise1", 0.05, 0.01, 20, false},
                                         Stress{"loss20_noise1", 0.20, 0.01, 20, false},
                                         Stress{"loss5_clean", 0.05, 0.0, 20, true},
                                         Stress{"loss20_clean", 0.20, 0.0, 20, true}),
                         [](const testing::TestParamInfo<Stress>& info) {
                           return std::string(info.param.name);
                         });

// On a lightly noisy line (0.1 %) more than half the runs get through. The line's check byte is a
// plain XOR, so two bytes of one block request damaged with the same mask pass it: the stick
// sends the damaged block on, the sensor writes and acknowledges it, and the update ends with 0
// (see the case below). What holds even then: the sensor never runs a damaged image,
// since its bootloader checks the image's CRC and stays in the bootloader.
TEST(FirmwareStressNoisyLine, TheSensorNeverRunsADamagedImage) {
  int intact = 0;
  int damaged = 0;
  int failed = 0;
  const int seeds = kUnderAsan ? 20 : 100;
  for (int seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Bench b(Conditions{.seed = static_cast<uint64_t>(seed),
                       .line_noise = 0.001,
                       .sensor_faults = lose_block_acks(0.05)});
    const int rc = b.update();
    if (rc != 0) {
      ++failed;
      expect_one_box_for(b, rc);
      continue;
    }
    EXPECT_TRUE(b.ui.boxes.empty());
    b.let_the_sensor_restart();
    if (b.flash_holds_the_file()) {
      ++intact;
      EXPECT_FALSE(b.sensor().in_bootloader());
      EXPECT_EQ(b.sensor().firmware(), kImageFirmware);
    } else {
      ++damaged;
      EXPECT_TRUE(b.sensor().in_bootloader());
    }
  }
  RecordProperty("runs_intact", intact);
  RecordProperty("runs_damaged", damaged);
  std::printf("0.1 %% noise, 5 %% loss: %d intact, %d reported 0 with a damaged block, %d failed\n",
              intact, damaged, failed);
}

// The case behind the test above, the smallest found: with this seed the line damages two
// bytes of block 1's request with the same mask (0x49, at block offsets 17 and 33). The XOR
// check byte still matches, the sensor takes the damaged block and acknowledges it, and the
// update ends with 0: the acknowledgement carries no checksum of what was written. The sensor's
// own CRC check keeps it in its bootloader, which is why `qorvemo flash` scans afterwards and
// calls an update confirmed only when the sensor runs an application again. (The case depends
// on this seed's draws; should the simulator's draws change, find the seed again.)
TEST(FirmwareStressNoisyLine, ADamagedBlockThatPassesTheLineCheckLeavesTheSensorInItsBootloader) {
  Bench b(Conditions{.seed = 69, .line_noise = 0.004, .blocks = 16});
  ASSERT_EQ(b.update(), 0);
  b.let_the_sensor_restart();
  EXPECT_FALSE(b.flash_holds_the_file());
  EXPECT_TRUE(b.sensor().in_bootloader());
}

// One damaged length byte in block 1's acknowledgement (the 4th frame the stick sends: the
// erase, one erase poll, block 0, block 1), whose length is 8. The parser takes the frame as
// longer than it is and waits for the rest, which never comes: the line falls silent, the half
// frame is dropped, and the retry of block 1 (a new request) is parsed from a clean start. So
// the acknowledgement of the very next attempt counts, however long the damaged length says the
// frame is, and the update goes through with one retry.
TEST(FirmwareStressNoisyLine, ADamagedLengthCostsOneRetryAndTheNextAcknowledgementCounts) {
  // clang-format off
  const uint8_t masks[] = {0x01, 0x40, 0x80, 0xF8};  // lengths 9, 72, 136, 240
  // clang-format on
  for (const uint8_t mask : masks) {
    SCOPED_TRACE(testing::Message() << "mask " << int{mask});
    Bench b(
        Conditions{.damage_frame = R"("frame": 4, "offset": 2, "mask": )" + std::to_string(mask),
                   .bootloader = true,
                   .erase_ms = 0,
                   .blocks = 16});
    EXPECT_EQ(b.update(true), 0);
    EXPECT_EQ(b.ui.count("Blk 0001 retry 1 (err -1)"), 1u);
    EXPECT_EQ(b.ui.count("Blk 0001 retry 2 (err -1)"), 0u);
    // The damaged frame waits for bytes that never come and is dropped whole.
    EXPECT_EQ(b.trace.text(), "RFW RXERR PARTIAL 13\n");
    expect_running_the_file(b);
  }
}

// ---- a power cut ---------------------------------------------------------------------------

// The power goes when block `block` arrives; the sensor is silent for off_ms and comes back in
// its bootloader without an erase in force, so it refuses blocks with status 3. A short cut
// lets the later attempts reach it (49, the last attempt refused); a cut longer than all eight
// attempts and their pauses (14.3 s) leaves them unanswered (41). A scan then shows the sensor
// in its bootloader, and an update with the scan's record skips the switch and recovers it.
TEST(FirmwarePowerCut, TheUpdateFailsAndAnUpdateWithTheScansRecordRecovers) {
  struct Case {
    uint16_t block;
    uint32_t off_ms;
    int code;
    const char* last_retry;
  };
  const Case cases[] = {
      {0, 3000, 49, "Blk 0000 retry 7 (err 3)"},
      {200, 3000, 49, "Blk 0200 retry 7 (err 3)"},
      {511, 20000, 41, "Blk 0511 retry 7 (err -1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.block << ", off " << c.off_ms << " ms");
    Bench b(Conditions{.sensor_faults = R"({"power_cut": {"block": )" + std::to_string(c.block) +
                                        R"(, "off_ms": )" + std::to_string(c.off_ms) + "}}"});
    EXPECT_EQ(b.update(), c.code);
    ASSERT_EQ(b.ui.boxes.size(), 1u);
    EXPECT_EQ(b.ui.boxes[0], "ERROR: Error " + std::to_string(c.code) +
                                 " !\n\nError programming block " + std::to_string(c.block) +
                                 " of 512");
    EXPECT_EQ(b.ui.count(c.last_retry), 1u);
    EXPECT_EQ(b.sim.stick().DumpSuppressMask, 0);

    b.sim.rig.clock.sleep_ms(c.off_ms);  // whatever is left of the cut
    DeviceList& device_list = b.sim.session.device_list;
    ASSERT_EQ(sensor_scan(b.sim.stick(), device_list), 0);
    ASSERT_EQ(device_list.count, 1u);
    const DeviceRecord found = device_list.records[0];
    EXPECT_EQ(found.address, kSensor);
    EXPECT_EQ(found.in_bootloader, 1);

    b.ui.details.clear();
    b.ui.boxes.clear();
    EXPECT_EQ(b.update(found), 0);
    EXPECT_EQ(b.ui.details.front(), "Erase Flash");  // no switch: the record says bootloader
    EXPECT_EQ(b.ui.count("Switch to Bootloader"), 0u);
    expect_running_the_file(b);
  }
}

}  // namespace
