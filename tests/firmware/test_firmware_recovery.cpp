// An addressed update that loses one of the requests it sends only once (the switch, the erase
// and its polls, the finish) or their acknowledgements, in virtual time: the scan that finds
// out where the sensor stands, the way on from there, and what the update reports.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "app/flash_confirmation.h"
#include "app/operations.h"
#include "firmware/firmware.h"
#include "firmware/update_bench.h"
#include "sensor/device_list.h"
#include "sensor/scan.h"

using namespace qv;
using namespace qv::firmware_test;

namespace {

constexpr uint16_t kBlocks = 4;

// One sensor rule that fires once (count 1) on the command code given, or on every one
// (count 0).
std::string rule(const char* fault, const char* command, int count = 1) {
  return std::string(R"({")") + fault + R"(": {"requests": ["0x05:)" + command +
         R"("], "count": )" + std::to_string(count) + "}}";
}

// The detail texts of an update joined by " | ", each run of the block texts ("Blk 0002 of
// 0004") as one "blocks": what the update told besides the blocks' own progress.
std::string steps_of(const std::vector<std::string>& details) {
  static const std::regex block_text("Blk [0-9]{4} of [0-9]{4}");
  std::string steps;
  bool in_blocks = false;
  for (const std::string& d : details) {
    const bool block = std::regex_match(d, block_text);
    if (block && in_blocks) continue;
    in_blocks = block;
    if (!steps.empty()) steps += " | ";
    steps += block ? "blocks" : d;
  }
  return steps;
}

// The texts every update shows where nothing goes wrong.
const std::string kSwitch = "Switch to Bootloader";
const std::string kErase = "Erase Flash | Erase Flash.";
const std::string kBlocksAndFinish = "blocks | all blocks sent, finishing... | done, restarting...";
const std::string kNotFound =
    "Sensor 10203040 not found by scan 1 of 3 | Sensor 10203040 not found by scan 2 of 3 | "
    "Sensor 10203040 not found by scan 3 of 3 | Sensor 10203040 not found: the update ends";

struct Case {
  const char* name;
  std::string faults;  // the sensor's
  int code;
  std::string box;  // the failure's text after "Error %d !\n\n"; none on success
  std::string steps;
  unsigned switches, erases, finishes;  // the commands the sensor took
  bool runs_the_file;                   // afterwards, what the simulator says
};

// clang-format off
const Case kCases[] = {
  {"switch acknowledgement lost", rule("lose_replies", "0x32"), 0, "",
   kSwitch + " | Switch to Bootloader failed (41), recovery 1 of 4: looking for the sensor | "
   "Sensor 10203040 in its bootloader: the switch was taken | " + kErase + " | " + kBlocksAndFinish,
   1, 1, 1, true},
  {"switch lost", rule("lose_requests", "0x32"), 0, "",
   kSwitch + " | Switch to Bootloader failed (41), recovery 1 of 4: looking for the sensor | "
   "Sensor 10203040 in its application: switching again | " + kSwitch + " | " + kErase + " | " +
   kBlocksAndFinish,
   1, 1, 1, true},
  {"erase acknowledgement lost", rule("lose_replies", "0x33"), 0, "",
   kSwitch + " | Erase Flash | Erase Flash failed (41), recovery 1 of 4: erasing again | " +
   kErase + " | " + kBlocksAndFinish,
   1, 2, 1, true},
  {"erase lost", rule("lose_requests", "0x33"), 0, "",
   kSwitch + " | Erase Flash | Erase Flash failed (41), recovery 1 of 4: erasing again | " +
   kErase + " | " + kBlocksAndFinish,
   1, 1, 1, true},
  {"erase poll answer lost", rule("lose_replies", "0x34"), 0, "",
   kSwitch + " | Erase Flash | Erase state failed (41), recovery 1 of 4: erasing again | " +
   kErase + " | " + kBlocksAndFinish,
   1, 2, 1, true},
  {"finish acknowledgement lost", rule("lose_replies", "0x35"), 0, "",
   kSwitch + " | " + kErase + " | blocks | all blocks sent, finishing... | finishing failed (41), "
   "recovery 1 of 4: waiting for the restart, then looking for the sensor | "
   "Sensor 10203040 runs its application: the finish was taken",
   1, 1, 1, true},
  {"finish lost", rule("lose_requests", "0x35"), 0, "",
   kSwitch + " | " + kErase + " | blocks | all blocks sent, finishing... | finishing failed (41), "
   "recovery 1 of 4: waiting for the restart, then looking for the sensor | "
   "Sensor 10203040 in its bootloader: finishing again | done, restarting...",
   1, 1, 1, true},
  {"sensor missing from the start", R"({"drop_out": {"after_requests": 0, "for_ms": 0}})", 41,
   "Cannot switch to bootloader (41/0)",
   kSwitch + " | Switch to Bootloader failed (41), recovery 1 of 4: looking for the sensor | " +
   kNotFound,
   0, 0, 0, false},
  // It took the finish and runs the file, but nothing shows it: the update cannot call it done.
  {"sensor gone after a finish whose acknowledgement was lost",
   R"({"gone_after_finish": true, "lose_replies": {"requests": ["0x05:0x35"], "count": 1}})", 41,
   "Error 41/0 ending programming",
   kSwitch + " | " + kErase + " | blocks | all blocks sent, finishing... | finishing failed (41), "
   "recovery 1 of 4: waiting for the restart, then looking for the sensor | " + kNotFound,
   1, 1, 1, true},
  // A refusal is an answer: no scan, no second switch.
  {"switch refused through its status", R"({"deny": {"0x05:0x32": 3}})", 49,
   "Cannot switch to bootloader (0/3)", kSwitch, 0, 0, 0, false},
};
// clang-format on

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FirmwareRecovery : public testing::TestWithParam<Case> {};

TEST_P(FirmwareRecovery, FindsTheSensorAndGoesOnFromWhereItIs) {
  const Case& c = GetParam();
  Bench b(Conditions{.sensor_faults = c.faults, .erase_ms = 0, .blocks = kBlocks});
  EXPECT_EQ(b.update(), c.code);
  EXPECT_EQ(steps_of(b.ui.details), c.steps);
  if (c.code == 0) {
    EXPECT_TRUE(b.ui.boxes.empty());
  } else {
    EXPECT_EQ(b.ui.boxes, std::vector<std::string>{"ERROR: Error " + std::to_string(c.code) +
                                                   " !\n\n" + c.box});
  }
  EXPECT_EQ(b.sim.stick().DumpSuppressMask, 0);
  EXPECT_EQ(b.sensor().commands_done(0x32), c.switches);
  EXPECT_EQ(b.sensor().commands_done(0x33), c.erases);
  EXPECT_EQ(b.sensor().commands_done(0x35), c.finishes);
  b.let_the_sensor_restart();
  EXPECT_EQ(b.runs_the_file(), c.runs_the_file);
}

INSTANTIATE_TEST_SUITE_P(SingleFaults, FirmwareRecovery, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// A block refused as written over bytes not erased (5) after an attempt of its own went
// unanswered: that attempt's copy reached the flash damaged, and only an erase lets the block
// in, so the update erases again and sends every block from the first. A block refused so from
// its first attempt has no copy of its own in the way (it lies outside the flash, or another
// block landed there): its refusal ends the update as before. The simulator plays the damaged
// copy by refusing the block with 5 for a number of attempts, the first one's answer lost.
TEST(FirmwareRecoveryBlocks, ABlockRefusedOverADamagedCopyOfItsOwnIsSentAgainAfterAnErase) {
  struct BlockCase {
    const char* name;
    int refusals;     // of block 2 with status 5; 0: every attempt
    bool first_lost;  // the answer to block 2's first attempt
    int code;
    unsigned recoveries, erases;
    bool runs_the_file;
  };
  // clang-format off
  const BlockCase cases[] = {
    {"damaged copy, then taken after the erase", 8, true,  0,  1, 2, true},
    {"refused from the first attempt on",        0, false, 49, 0, 1, false},
    {"refused again after the erase",            0, true,  49, 1, 2, false},
  };
  // clang-format on
  const std::string recovery =
      "Blk 0002 refused over a damaged copy (err 5), recovery 1 of 4: erasing again, then every "
      "block";
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string faults = R"({"block_status": [{"blocks": 2, "status": 5, "count": )" +
                         std::to_string(c.refusals) + "}]";
    if (c.first_lost)
      faults += R"(, "lose_replies": {"requests": ["0x08"], "blocks": [2], "count": 1})";
    faults += "}";
    Bench b(Conditions{.sensor_faults = faults, .erase_ms = 0, .blocks = kBlocks});
    EXPECT_EQ(b.update(), c.code);
    EXPECT_EQ(b.ui.count(recovery), c.recoveries);
    EXPECT_EQ(b.ui.count("Blk 0002 retry 1 (err -1)"), c.first_lost ? 1u : 0u);
    EXPECT_EQ(b.sensor().commands_done(0x33), c.erases);
    if (c.code != 0) {
      EXPECT_EQ(b.ui.boxes, std::vector<std::string>{"ERROR: Error 49 !\n\nError programming "
                                                     "block 2 of 4"});
    }
    b.let_the_sensor_restart();
    EXPECT_EQ(b.runs_the_file(), c.runs_the_file);
  }
}

// A sensor whose every erase acknowledgement is lost: the erase is sent once and then once per
// recovery, and the update ends with the failure's code and its (empty) text, as an
// update without recovery ends.
TEST(FirmwareRecoveryBound, AfterTheLastRecoveryTheUpdateEndsWithTheFailure) {
  Bench b(Conditions{
      .sensor_faults = rule("lose_replies", "0x33", 0), .erase_ms = 0, .blocks = kBlocks});
  EXPECT_EQ(b.update(), 41);
  std::string steps = kSwitch;
  for (unsigned k = 1; k <= kFirmwareRecoveries; ++k)
    steps += " | Erase Flash | Erase Flash failed (41), recovery " + std::to_string(k) +
             " of 4: erasing again";
  steps += " | Erase Flash | Erase Flash failed (41), no recovery left (4 used)";
  EXPECT_EQ(steps_of(b.ui.details), steps);
  EXPECT_EQ(b.ui.boxes, std::vector<std::string>{"ERROR: Error 41 !\n\n"});
  EXPECT_EQ(b.sensor().commands_done(0x33), kFirmwareRecoveries + 1);
  EXPECT_EQ(b.sensor().blocks_written(), 0u);
}

// The bound is one for the whole update, not one per step: the erase's and the finish's
// recoveries count together.
TEST(FirmwareRecoveryBound, TheRecoveriesOfAllStepsCountTogether) {
  Bench b(Conditions{.sensor_faults = R"({"lose_replies": {"requests": ["0x05:0x33"], "count": 2},
                          "lose_requests": {"requests": ["0x05:0x35"], "count": 0}})",
                     .erase_ms = 0,
                     .blocks = kBlocks});
  EXPECT_EQ(b.update(), 41);
  // clang-format off
  EXPECT_EQ(steps_of(b.ui.details),
            kSwitch + " | Erase Flash | Erase Flash failed (41), recovery 1 of 4: erasing again | "
            "Erase Flash | Erase Flash failed (41), recovery 2 of 4: erasing again | " + kErase +
            " | blocks | all blocks sent, finishing... | finishing failed (41), recovery 3 of 4: "
            "waiting for the restart, then looking for the sensor | Sensor 10203040 in its "
            "bootloader: finishing again | finishing failed (41), recovery 4 of 4: waiting for "
            "the restart, then looking for the sensor | Sensor 10203040 in its bootloader: "
            "finishing again | finishing failed (41), no recovery left (4 used)");
  // clang-format on
  EXPECT_EQ(b.ui.boxes,
            std::vector<std::string>{"ERROR: Error 41 !\n\nError 41/0 ending programming"});
  b.let_the_sensor_restart();
  EXPECT_TRUE(b.sensor().in_bootloader());
}

// A broadcast has no sensor to ask. Here the stick's confirmation of the switch is damaged on
// the line: the sensor took the switch, but the update ends at once, as it always has.
TEST(FirmwareRecoveryBound, ABroadcastIsNotRecovered) {
  Bench b(Conditions{.damage_frame = R"("frame": 1, "offset": -1, "mask": 255)",
                     .erase_ms = 0,
                     .blocks = kBlocks});
  EXPECT_EQ(update_from_file(b.sim.stick(), nullptr, b.file.path.string()), 41);
  EXPECT_EQ(steps_of(b.ui.details), kSwitch);
  EXPECT_EQ(b.ui.boxes,
            std::vector<std::string>{"ERROR: Error 41 !\n\nCannot switch to bootloader (41/0)"});
  EXPECT_EQ(b.sensor().commands_done(0x32), 1u);
  EXPECT_EQ(b.sensor().commands_done(0x33), 0u);
}

// The recovery's scans fill a list of their own: the caller's DeviceList, which the target
// points into (the window's selection is a record of it), is what the caller's scan left, and
// the Flash Firmware command and the confirmation after it work on it as without a recovery.
TEST(FirmwareRecoveryCaller, TheCallersListStaysAndTheConfirmationFindsTheSensor) {
  Bench b(
      Conditions{.sensor_faults = rule("lose_replies", "0x35"), .erase_ms = 0, .blocks = kBlocks});
  StickSession& session = b.sim.session;
  ASSERT_EQ(sensor_scan(session.stick, session.device_list), 0);
  ASSERT_EQ(session.device_list.count, 1u);
  const DeviceRecord before = session.device_list.records[0];
  const DeviceRecord* target = &session.device_list.records[0];
  std::vector<FlashedSensor> sensors = flash_targets(session.device_list, target, true);

  EXPECT_EQ(command_flash_firmware(session, target, b.file.path.string()), 0);
  EXPECT_NE(steps_of(b.ui.details).find("runs its application: the finish was taken"),
            std::string::npos);
  EXPECT_EQ(b.ui.boxes.back(), "Info: Firmware update completed");
  ASSERT_EQ(session.device_list.count, 1u);
  EXPECT_EQ(target->address, before.address);
  EXPECT_EQ(std::string(target->firmware_version.data()), before.firmware_version.data());

  ASSERT_EQ(confirm_flash(session, sensors, false, 0), 0);
  EXPECT_TRUE(all_confirmed(sensors));
  ASSERT_TRUE(sensors.front().after);
  EXPECT_EQ(std::string(sensors.front().after->firmware_version.data()), "2.3.4_300");
}

}  // namespace
