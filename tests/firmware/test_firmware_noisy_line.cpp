// Whole addressed updates of a 128 KiB image over a noisy serial line, in virtual time, seeded,
// through the Flash Firmware command every front end runs: what the sensor runs after its
// restart, read from the simulator, against what the update reported.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/operations.h"
#include "firmware/update_bench.h"

using namespace qv;
using namespace qv::firmware_test;

namespace {

constexpr uint16_t kBlocks = 1024;

// Under AddressSanitizer a run costs about 25 times as much: the long series runs fewer seeds.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kLongSeries = 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kLongSeries = 20;
#else
constexpr int kLongSeries = 100;
#endif
#else
constexpr int kLongSeries = 100;
#endif

// One seeded update and what it came to.
struct UpdateRun {
  int code = 0;
  bool runs_the_file = false;
  bool refused_a_damaged_image = false;  // in its bootloader over a flash unlike the file
  std::string box;                       // the failure's box
};

UpdateRun run_update(uint64_t seed, double line_noise) {
  Bench b(Conditions{.seed = seed, .line_noise = line_noise, .blocks = kBlocks});
  DeviceRecord target;
  target.address = kSensor;
  UpdateRun run;
  run.code = command_flash_firmware(b.sim.session, &target, b.file.path.string());
  EXPECT_EQ(b.sim.stick().DumpSuppressMask, 0);
  if (run.code == 0) {
    EXPECT_EQ(b.ui.boxes, std::vector<std::string>{"Info: Firmware update completed"});
  } else {
    expect_one_box_for(b, run.code);
    if (!b.ui.boxes.empty()) run.box = b.ui.boxes.front();
  }
  b.let_the_sensor_restart();
  run.runs_the_file = b.runs_the_file();
  run.refused_a_damaged_image = b.sensor().in_bootloader() && !b.flash_holds_the_file();
  return run;
}

std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

// The tally of a series of seeded runs, printed (and recorded as properties) so the figures can
// be quoted.
struct Tally {
  int runs = 0;
  int succeeded = 0;             // 0, and the sensor runs the file
  int failed = 0;                // a failure's code and box
  int false_successes = 0;       // 0, but the sensor does not run the file
  int over_a_damaged_image = 0;  // of the false successes: the sensor refused what it got

  void add(uint64_t seed, const UpdateRun& run, bool print) {
    ++runs;
    if (run.code != 0) {
      ++failed;
    } else if (run.runs_the_file) {
      ++succeeded;
    } else {
      ++false_successes;
      if (run.refused_a_damaged_image) ++over_a_damaged_image;
    }
    if (!print) return;
    std::printf("  seed %3llu: code %d, %s%s%s\n", static_cast<unsigned long long>(seed), run.code,
                run.runs_the_file ? "runs the file" : "does not run the file",
                run.box.empty() ? "" : ": ", one_line(run.box).c_str());
  }
  void record(const char* name) const {
    testing::Test::RecordProperty("runs", runs);
    testing::Test::RecordProperty("succeeded", succeeded);
    testing::Test::RecordProperty("failed", failed);
    testing::Test::RecordProperty("false_successes", false_successes);
    std::printf(
        "%s: %d runs, %d succeeded with the sensor running the file, %d failed with their box, "
        "%d reported success without it (%d over a damaged image the sensor refused)\n",
        name, runs, succeeded, failed, false_successes, over_a_damaged_image);
  }
};

Tally run_series(double line_noise, int seeds, bool print) {
  Tally tally;
  for (int seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    tally.add(static_cast<uint64_t>(seed), run_update(static_cast<uint64_t>(seed), line_noise),
              print);
  }
  return tally;
}

}  // namespace

// 0.2 % of the bytes damaged: a block request (144 bytes on the line) arrives whole three
// times in four, so the blocks' eight attempts carry them; the steps sent once get over a lost
// request or acknowledgement by their recovery, and with these seeds every update ends with
// the sensor running the file.
TEST(FirmwareNoisyLine, AtTwoPerMilleTheseTenUpdatesAllEndWithTheSensorRunningTheFile) {
  const Tally tally = run_series(0.002, 10, true);
  tally.record("0.2 % line noise, seeds 1..10");
  EXPECT_EQ(tally.succeeded, 10);
}

// The same line over more seeds, for the figures. Some updates end with 0 over a damaged
// image: two bytes of a block request damaged alike pass the line's XOR check, the sensor
// writes the damaged block and acknowledges it, and only the sensor's CRC check at its restart
// finds out (FirmwareStressNoisyLine shows one such case); the confirmation after the update
// finds the sensor in its bootloader. What must hold: such a sensor stays in its bootloader,
// and nothing else ends with 0 without the sensor running the file.
TEST(FirmwareNoisyLine, AtTwoPerMilleOverManySeedsASuccessWithoutTheFileIsADamagedImage) {
  const Tally tally = run_series(0.002, kLongSeries, false);
  tally.record("0.2 % line noise, many seeds");
  EXPECT_EQ(tally.false_successes, tally.over_a_damaged_image);
}

// 1 % of the bytes damaged: a block request arrives whole about one time in four and a block
// fails all eight attempts about one time in seven, so an update of 1024 blocks hardly gets
// through. What must hold: an update that reports success leaves the sensor running the file,
// and every other reports its failure with its code and one box.
TEST(FirmwareNoisyLine, AtOnePercentOnlyAnUpdateThatGotThroughReportsSuccess) {
  const Tally tally = run_series(0.01, 10, true);
  tally.record("1 % line noise, seeds 1..10");
  EXPECT_EQ(tally.false_successes, 0);
}
