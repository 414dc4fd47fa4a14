// Firmware sent once to many sensors: broadcast blocks that some sensors miss, the bootloader
// that keeps such a sensor until an addressed flash repairs it, sensors that only listen, and
// the channel and PIN that decide who hears a broadcast. All in virtual time.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "sim/sensor_bench.h"
#include "sim/sensor_model.h"

namespace qv::sim::test {
namespace {

constexpr uint8_t kDefaultIndex = 21;  // channel 0

// A broadcast that the stick must confirm with 0xC4, status 0, before anything else comes.
void confirm(Bench& b, const Bytes& payload, uint32_t pin) {
  b.host().write(broadcast(payload, pin));
  const auto f = b.host().next_frame(100);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->frame.type, 0xC4);
  EXPECT_EQ(f->frame.body, Bytes{0});
}

// A broadcast update at the pace a host keeps: the switch and 2 s, the erase and eight waits
// of 500 ms, every block that is not all 0xFF as 0x09 with 15 ms after it, the finish, and
// the restart. Returns how many frames the host sent; each was confirmed with 0xC4.
unsigned broadcast_update(Bench& b, const Bytes& file, uint32_t pin = 0) {
  unsigned sent = 0;
  auto send = [&](const Bytes& payload) {
    confirm(b, payload, pin);
    ++sent;
  };
  send(command(0x32, 0, 0, 0, 0x06));
  b.host().sleep(2000);
  send(command(0x33, 2, 0x28, 0x10, 0x06));
  b.host().sleep(4000);
  for (uint16_t n = 0; n < file.size() / 128; ++n) {
    if (all_ff(file, n * 128u, 128)) continue;
    send(block_of(file, n, 0x09));
    b.host().sleep(15);
  }
  send(command(0x35, 0, 0, 0, 0x06));
  b.host().sleep(1500);  // the restart, restart_ms 1000
  return sent;
}

// An addressed flash of a sensor in its bootloader (so without the switch): the erase, its
// state polled every 500 ms until it answers 0, every block that is not all 0xFF, the finish
// and the restart.
void addressed_flash(Bench& b, uint32_t to, const Bytes& file) {
  ASSERT_EQ(ack_of(b, to, command(0x33, 2, 0x28, 0x10)), (Bytes{0x85, 0, 0x33}));
  const Bytes erased{0x85, 0, 0x34};
  Bytes state;
  for (int poll = 0; poll < 11 && state != erased; ++poll) {
    b.host().sleep(500);
    state = ack_of(b, to, command(0x34));
  }
  ASSERT_EQ(state, erased);
  for (uint16_t n = 0; n < file.size() / 128; ++n) {
    if (all_ff(file, n * 128u, 128)) continue;
    ASSERT_EQ(ack_of(b, to, block_of(file, n)), (Bytes{0x88, 0, 0})) << n;
  }
  ASSERT_EQ(ack_of(b, to, command(0x35)), (Bytes{0x85, 0, 0x35}));
  b.host().sleep(1500);
}

// The blocks that hold data in `file` and not in the sensor's flash.
std::set<uint16_t> holes(const SimSensor& s, const Bytes& file) {
  std::set<uint16_t> out;
  for (uint16_t n = 0; n < file.size() / 128; ++n) {
    const Bytes want(file.begin() + n * 128, file.begin() + (n + 1) * 128);
    if (s.flash_read(n * 128u, 128) != want) out.insert(n);
  }
  return out;
}

// Who answers a scan and with what: bytes 19..23 of each scan reply (bootloader bit and
// major, minor, patch, build LE) by sender.
std::map<uint32_t, Bytes> scanned_versions(Bench& b) {
  std::map<uint32_t, Bytes> out;
  for (const SensorFrame& f : b.exchange(broadcast(kScan), 500))
    if (f.reply[0] == 0x81) out[f.sender] = Bytes(f.body.begin() + 19, f.body.begin() + 24);
  return out;
}

// The image the sensors below know: 48 blocks, 2 and 18 empty; they run it as 3.5.0_331.
const Bytes& image() {
  static const Bytes file = firmware_file(48, 0x3C, {2, 18});
  return file;
}
const Bytes kRunsImage{0x03, 5, 0, 0x4B, 0x01};        // 3.5.0, build 331
const Bytes kOldInBootloader{0x83, 4, 0, 0x40, 0x01};  // bootloader bit, 3.4.0, build 320

std::string images_field() {
  char crc[16];
  std::snprintf(crc, sizeof crc, "0x%08X", static_cast<unsigned>(load_le32(image().data())));
  return std::string(R"("images": [{"crc": ")") + crc + R"(", "firmware": "3.5.0", "build": 331}])";
}

// Three sensors on the default channel that run 3.4.0_320 and know the image; the second
// has the faults given.
std::string three_sensors(const std::string& faults_of_second) {
  const std::string common =
      R"("firmware": "3.4.0", "build": 320, "erase_ms": 1500, "restart_ms": 1000, )" +
      images_field();
  return "[{\"address\": 1, " + common + "}, {\"address\": 2, " + common +
         ", \"faults\": " + faults_of_second + "}, {\"address\": 3, " + common + "}]";
}

// ---- broadcast blocks that do not arrive ---------------------------------------------------

TEST(BroadcastBlocks, ASensorThatMissesBlocksKeepsHolesAndStaysInItsBootloader) {
  struct Case {
    const char* name;
    const char* faults;  // of sensor 2
    std::set<uint16_t> holes;
  };
  const Case cases[] = {
      {"named blocks",
       R"({"lose_requests": {"requests": ["0x09"], "blocks": [17, 40]}})",
       {17, 40}},
      {"named blocks, once",
       R"({"lose_requests": {"requests": ["0x09"], "blocks": [17, 40], "count": 1}})",
       {17}},
      {"the first broadcast block",
       R"({"lose_requests": {"requests": ["0x09"], "count": 1}})",
       {0}},
      {"only the addressed copies",
       R"({"lose_requests": {"requests": ["0x08"], "blocks": [17]}})",
       {}},
      {"no fault", "{}", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b(scenario_of(three_sensors(c.faults)));
    broadcast_update(b, image());
    EXPECT_TRUE(sensor_frames(b.host(), 500).empty()) << "nothing a sensor answers";

    EXPECT_EQ(holes(b.sensor(2), image()), c.holes);
    for (uint16_t n : c.holes) EXPECT_TRUE(all_ff(b.sensor(2).flash_read(n * 128u, 128), 0, 128));
    EXPECT_EQ(b.sensor(2).requests_lost(), c.holes.size());
    const std::map<uint32_t, Bytes> want{
        {1, kRunsImage}, {2, c.holes.empty() ? kRunsImage : kOldInBootloader}, {3, kRunsImage}};
    EXPECT_EQ(scanned_versions(b), want);
    EXPECT_TRUE(holes(b.sensor(1), image()).empty());
    EXPECT_TRUE(holes(b.sensor(3), image()).empty());
  }
}

TEST(BroadcastBlocks, ASeededLossRateMissesTheSameBlocksWithTheSameSeed) {
  // 46 blocks with data to each of three sensors: at 5 % about seven are missed in all.
  const std::string lossy = R"({"lose_requests": {"requests": ["0x09"], "probability": 0.05}})";
  auto missed = [&](uint64_t seed) {
    const std::string common =
        R"("firmware": "3.4.0", "build": 320, "erase_ms": 1500, "faults": )" + lossy + ", " +
        images_field();
    Bench b(scenario_of("[{\"address\": 1, " + common + "}, {\"address\": 2, " + common +
                            "}, {\"address\": 3, " + common + "}]",
                        seed));
    broadcast_update(b, image());
    const std::map<uint32_t, Bytes> versions = scanned_versions(b);
    std::map<uint32_t, std::set<uint16_t>> out;
    for (uint32_t a : {1u, 2u, 3u}) {
      out[a] = holes(b.sensor(a), image());
      EXPECT_EQ(b.sensor(a).requests_lost(), out[a].size());
      // A sensor runs the image exactly when nothing is missing.
      EXPECT_EQ(versions.at(a), out[a].empty() ? kRunsImage : kOldInBootloader) << a;
    }
    return out;
  };
  const auto first = missed(41);
  size_t total = 0;
  for (const auto& [a, h] : first) total += h.size();
  EXPECT_GT(total, 0u);
  EXPECT_LT(total, 20u);
  EXPECT_EQ(missed(41), first);
  EXPECT_NE(missed(42), first);
}

// ---- the bootloader that keeps an incomplete image -----------------------------------------

TEST(BroadcastBlocks, AnAddressedFlashAfterAFreshEraseRepairsTheSensor) {
  struct Case {
    const char* name;
    bool erase;
    bool every_block;  // or only the two that were missed
    Bytes block_answer;
    bool runs;
  };
  const Case cases[] = {
      {"erase and every block", true, true, {0x88, 0, 0}, true},
      {"erase and only the missed blocks", true, false, {0x88, 0, 0}, false},
      {"the missed blocks without an erase", false, false, {0x88, 3, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b(scenario_of(
        three_sensors(R"({"lose_requests": {"requests": ["0x09"], "blocks": [17, 40]}})")));
    broadcast_update(b, image());
    ASSERT_TRUE(b.sensor(2).in_bootloader());
    // The restart ended the erase: the bootloader knows of none in force.
    EXPECT_EQ(ack_of(b, 2, command(0x34)), (Bytes{0x85, 3, 0x34}));

    // No switch: the sensor is in its bootloader already.
    if (c.erase) {
      ASSERT_EQ(ack_of(b, 2, command(0x33, 2, 0x28, 0x10)), (Bytes{0x85, 0, 0x33}));
      EXPECT_EQ(ack_of(b, 2, command(0x34)), (Bytes{0x85, 1, 0x34}));
      b.host().sleep(1500);
      ASSERT_EQ(ack_of(b, 2, command(0x34)), (Bytes{0x85, 0, 0x34}));
    }
    for (uint16_t n = 0; n < image().size() / 128; ++n) {
      if (all_ff(image(), n * 128u, 128)) continue;
      if (!c.every_block && n != 17 && n != 40) continue;
      EXPECT_EQ(ack_of(b, 2, block_of(image(), n)), c.block_answer) << n;
    }
    EXPECT_EQ(ack_of(b, 2, command(0x35)), (Bytes{0x85, 0, 0x35}));
    b.host().sleep(1500);
    EXPECT_EQ(holes(b.sensor(2), image()).empty(), c.runs);
    EXPECT_EQ(scanned_versions(b).at(2), c.runs ? kRunsImage : kOldInBootloader);
  }
}

// ---- who hears a broadcast -----------------------------------------------------------------

TEST(BroadcastScope, ABroadcastReachesTheStickChannelWhereThePinFits) {
  Bench b(scenario_of(R"([
    {"address": 1}, {"address": 2, "pin": 4711}, {"address": 3, "pin": 99},
    {"address": 4, "channel": 5}, {"address": 5, "channel": 5, "pin": 4711}
  ])"));
  struct Case {
    uint8_t index;  // the stick's channel
    uint32_t pin;   // the frame's
    std::set<uint32_t> reached;
  };
  const Case cases[] = {
      {kDefaultIndex, 0, {1}},
      {kDefaultIndex, 4711, {1, 2}},
      {kDefaultIndex, 99, {1, 3}},
      {kDefaultIndex, 1234, {1}},
      {4, 4711, {4, 5}},
      {4, 99, {4}},
      {30, 4711, {}},  // a quiet channel: the stick confirms all the same
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << int{c.index} << " PIN " << c.pin);
    b.stick_command(0x09, {c.index}, 0x49);
    std::map<uint32_t, unsigned> before;
    for (uint32_t a = 1; a <= 5; ++a) before[a] = b.sensor(a).commands_done(3);
    confirm(b, command(3, 5, 0xAA, 0x55, 0x06), c.pin);
    std::set<uint32_t> reached;
    for (uint32_t a = 1; a <= 5; ++a)
      if (b.sensor(a).commands_done(3) > before[a]) reached.insert(a);
    EXPECT_EQ(reached, c.reached);
  }
}

TEST(BroadcastScope, EveryBroadcastFrameIsConfirmedOnce) {
  Bench b(scenario_of(R"([{"address": 1, "bootloader": true, "erase_ms": 0}])"));
  b.host().write(broadcast(command(0x33, 2, 0x28, 0x10, 0x06)));
  // Twelve blocks back to back, without waiting for the confirmations in between.
  for (uint16_t n = 0; n < 12; ++n) b.host().write(broadcast(block_of(image(), n, 0x09)));
  std::vector<Frame> got;
  for (const TimedFrame& f : b.host().frames_for(1000)) got.push_back(f.frame);
  ASSERT_EQ(got.size(), 13u);
  for (const Frame& f : got) {
    EXPECT_EQ(f.type, 0xC4);
    EXPECT_EQ(f.body, Bytes{0});
  }
  EXPECT_EQ(b.sensor(1).blocks_written(), 12u) << "every one reached the sensor";
}

TEST(BroadcastScope, AMovedSensorAnswersOnTheOldChannelAndListensOnTheNewOne) {
  Bench b(scenario_of(R"([{"address": 1}, {"address": 2}, {"address": 3}])"));
  constexpr uint8_t kQuiet = 30;  // channel 30 listens on index 29
  for (uint32_t a : {1u, 2u}) {
    const auto ack = b.exchange(addressed(a, Bytes{0x0A, 0x02, 0, 0, 0, kQuiet}));
    ASSERT_EQ(ack.size(), 1u) << "the acknowledgement comes on the old channel";
    EXPECT_EQ(ack[0].reply, (Bytes{0x8A, 0, 0x02}));
  }
  confirm(b, kIdentify, 0);
  EXPECT_EQ(b.sensor(1).commands_done(3) + b.sensor(2).commands_done(3), 0u);
  EXPECT_EQ(b.sensor(3).commands_done(3), 1u);
  EXPECT_EQ(as_set(b.scan_window()), (std::set<uint32_t>{3}));

  b.stick_command(0x09, {kQuiet - 1}, 0x49);
  EXPECT_EQ(as_set(b.scan_window()), (std::set<uint32_t>{1, 2}));
  confirm(b, command(3, 5, 0xAA, 0x55, 0x06), 0);
  EXPECT_EQ(b.sensor(1).commands_done(3), 1u);
  EXPECT_EQ(b.sensor(3).commands_done(3), 1u);

  // Home again: acknowledged on the quiet channel, found on the old one.
  for (uint32_t a : {1u, 2u})
    EXPECT_EQ(b.exchange(addressed(a, Bytes{0x0A, 0x02, 0, 0, 0, 0})).size(), 1u);
  EXPECT_TRUE(b.scan_window().empty());
  b.stick_command(0x09, {kDefaultIndex}, 0x49);
  EXPECT_EQ(as_set(b.scan_window()), (std::set<uint32_t>{1, 2, 3}));
}

TEST(BroadcastScope, ASensorInItsBootloaderHearsNoChannelSetting) {
  Bench b(scenario_of(R"([{"address": 1, "bootloader": true}])"));
  EXPECT_TRUE(b.exchange(addressed(1, Bytes{0x0A, 0x02, 0, 0, 0, 30}), 500).empty());
  EXPECT_EQ(b.sensor(1).channel(), 0);
}

// ---- a sensor that only hears --------------------------------------------------------------

TEST(ListenOnly, NeverShowsYetABroadcastWithItsPinProgramsIt) {
  const std::string common =
      R"("firmware": "3.4.0", "build": 320, "erase_ms": 1500, )" + images_field();
  const std::string quiet = R"("faults": {"listen_only": true}, )";
  Bench b(scenario_of("[{\"address\": 1, \"pin\": 4711, " + common + "}," +  //
                      " {\"address\": 2, \"pin\": 4711, " + quiet + common + "}," +
                      " {\"address\": 3, \"pin\": 4711, \"channel\": 5, " + quiet + common + "}," +
                      " {\"address\": 4, \"pin\": 99, " + quiet + common + "}]"));
  EXPECT_EQ(as_set(b.scan_window()), (std::set<uint32_t>{1}));
  std::set<uint32_t> probed;
  for (const SensorFrame& f : b.exchange(broadcast(kProbe), 500)) probed.insert(f.sender);
  EXPECT_EQ(probed, (std::set<uint32_t>{1}));
  // Heard and done, but never acknowledged.
  EXPECT_TRUE(b.exchange(addressed(2, kIdentify, 4711), 2100).empty());
  EXPECT_EQ(b.sensor(2).commands_done(3), 1u);

  EXPECT_EQ(broadcast_update(b, image(), 4711), 49u);
  EXPECT_EQ(scanned_versions(b), (std::map<uint32_t, Bytes>{{1, kRunsImage}}));
  EXPECT_TRUE(holes(b.sensor(2), image()).empty());
  EXPECT_FALSE(b.sensor(2).in_bootloader());
  EXPECT_EQ(b.sensor(2).firmware(), 0x030500u);
  for (uint32_t a : {3u, 4u}) {
    SCOPED_TRACE(a);  // another channel, another PIN: untouched
    EXPECT_TRUE(b.sensor(a).flash().empty());
    EXPECT_FALSE(b.sensor(a).in_bootloader());
    EXPECT_EQ(b.sensor(a).firmware(), 0x030400u);
  }
}

TEST(ListenOnly, ItsLogOutputNeverReachesTheAir) {
  Bench b(scenario_of(R"([{"address": 1, "log_lines_per_second": 10,
                           "faults": {"listen_only": true}}])"));
  EXPECT_TRUE(b.exchange(addressed(1, Bytes{0x07, 0x01}), 500).empty());
  EXPECT_TRUE(b.sensor(1).logging());
  EXPECT_FALSE(b.medium().next_event_us().has_value()) << "no line is ever due";
  b.stick_command(0x11, {0x13, 0x00}, 0x51);  // transparent addressing: broadcast
  b.stick_command(0x1B, {}, 0x5B);
  EXPECT_TRUE(b.host().read_for(2000).empty());
}

// ---- scenarios/site-broadcast.json ---------------------------------------------------------

struct PlanRow {
  uint32_t address = 0;
  uint8_t channel = 0;
  std::string version;
};

// The plan's rows: address (hex), name, channel, profile, firmware, version.
std::vector<PlanRow> read_plan(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::vector<PlanRow> rows;
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "address,name,channel,profile,firmware,version");
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream cut(line);
    for (std::string cell; std::getline(cut, cell, ',');) cells.push_back(cell);
    EXPECT_EQ(cells.size(), 6u) << line;
    if (cells.size() != 6) continue;
    EXPECT_EQ(cells[4], "firmware.vfw");
    rows.push_back({static_cast<uint32_t>(std::stoul(cells[0], nullptr, 16)),
                    static_cast<uint8_t>(std::stoi(cells[2])), cells[5]});
  }
  return rows;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string version_text(uint32_t firmware, uint16_t build) {
  return std::to_string(firmware >> 16) + "." + std::to_string((firmware >> 8) & 0xFF) + "." +
         std::to_string(firmware & 0xFF) + "_" + std::to_string(build);
}

TEST(SiteBroadcastScenario, TheGroupMovesToAQuietChannelTakesTheBroadcastAndOneIsRepaired) {
  const std::string dir = std::string(QV_SCENARIO_DIR) + "/site-broadcast";
  const std::vector<PlanRow> plan = read_plan(dir + "/plan.csv");
  const Bytes file = read_file(dir + "/firmware.vfw");
  ASSERT_EQ(plan.size(), 20u);
  ASSERT_EQ(file.size(), 80u * 128);
  Bench b(load_file("site-broadcast.json"));

  // The plan against the sensors: the group is whoever runs another version than planned.
  std::set<uint32_t> planned, group, on_group_channel;
  uint8_t group_channel = 0;
  for (const PlanRow& row : plan) {
    SCOPED_TRACE(row.address);
    const SimSensor* s = b.rig().sensor(row.address);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->channel(), row.channel);
    EXPECT_EQ(row.version, "3.5.0_331");
    planned.insert(row.address);
    ASSERT_EQ(s->config().images.size(), 1u);
    EXPECT_EQ(s->config().images[0].crc, load_le32(file.data())) << "the plan's file";
    if (version_text(s->firmware(), s->build()) != row.version) {
      group.insert(row.address);
      group_channel = row.channel;
    }
  }
  ASSERT_EQ(group.size(), 8u);
  std::set<uint32_t> strangers;
  for (const SimSensor& s : b.medium().sensors()) {
    if (s.channel() == group_channel) on_group_channel.insert(s.address());
    if (!planned.count(s.address())) strangers.insert(s.address());
  }
  constexpr uint32_t kNeighbour = 0x54050001, kListener = 0x54050002, kLossy = 0x53050004;
  ASSERT_EQ(strangers, (std::set<uint32_t>{kNeighbour, kListener}));
  EXPECT_TRUE(b.sensor(kListener).config().faults.listen_only);
  EXPECT_EQ(b.sensor(kNeighbour).config().images[0].crc, load_le32(file.data()));

  // On the group's channel a scan finds more than the group, and not even all who listen.
  const uint8_t home = channel_index(group_channel);
  b.stick_command(0x09, {home}, 0x49);
  std::set<uint32_t> listening = on_group_channel;
  listening.erase(kListener);
  EXPECT_EQ(as_set(b.scan_window()), listening);

  // A quiet channel: no sensor answers a probe there.
  std::vector<uint8_t> quiet;
  for (uint8_t index = 0; index <= 38; ++index) {
    b.stick_command(0x09, {index}, 0x49);
    if (b.exchange(broadcast(kProbe), 500).empty()) quiet.push_back(index);
  }
  EXPECT_EQ(quiet.size(), 36u);
  const uint8_t quiet_index = quiet.front();
  const uint8_t quiet_channel = quiet_index + 1;

  // The group moves there, one addressed setting each, acknowledged on the way out.
  b.stick_command(0x09, {home}, 0x49);
  for (uint32_t a : group) {
    const auto ack = b.exchange(addressed(a, Bytes{0x0A, 0x02, 0, 0, 0, quiet_channel}));
    ASSERT_EQ(ack.size(), 1u) << a;
    EXPECT_EQ(ack[0].reply, (Bytes{0x8A, 0, 0x02}));
  }
  b.stick_command(0x09, {quiet_index}, 0x49);
  EXPECT_EQ(as_set(b.scan_window()), group) << "exactly the group";

  broadcast_update(b, file);
  std::map<uint32_t, Bytes> want;
  const Bytes runs{0x03, 5, 0, 0x4B, 0x01}, old_in_bootloader{0x83, 4, 0, 0x40, 0x01};
  for (uint32_t a : group) want[a] = a == kLossy ? old_in_bootloader : runs;
  EXPECT_EQ(scanned_versions(b), want);
  EXPECT_EQ(holes(b.sensor(kLossy), file), (std::set<uint16_t>{17, 40}));

  // In its bootloader it cannot be sent home; it is repaired where it is.
  EXPECT_TRUE(
      b.exchange(addressed(kLossy, Bytes{0x0A, 0x02, 0, 0, 0, group_channel}), 500).empty());
  addressed_flash(b, kLossy, file);
  EXPECT_TRUE(holes(b.sensor(kLossy), file).empty());
  EXPECT_EQ(scanned_versions(b).at(kLossy), runs);

  for (uint32_t a : group)
    EXPECT_EQ(b.exchange(addressed(a, Bytes{0x0A, 0x02, 0, 0, 0, group_channel})).size(), 1u);
  b.stick_command(0x09, {home}, 0x49);
  const std::map<uint32_t, Bytes> home_scan = scanned_versions(b);
  std::set<uint32_t> found;
  for (const auto& [a, version] : home_scan) found.insert(a);
  EXPECT_EQ(found, listening);
  const Bytes neighbours_own{0x03, 4, 0, 0x40, 0x01};  // 3.4.0_320, as it was
  for (const auto& [a, version] : home_scan)
    EXPECT_EQ(version, a == kNeighbour ? neighbours_own : runs) << a;
  for (uint32_t a : strangers) EXPECT_TRUE(b.sensor(a).flash().empty()) << "never reached";
}

TEST(SiteBroadcastScenario, ABroadcastOnTheGroupsOwnChannelReachesTheStrangersToo) {
  const Bytes file = read_file(std::string(QV_SCENARIO_DIR) + "/site-broadcast/firmware.vfw");
  Bench b(load_file("site-broadcast.json"));
  constexpr uint32_t kNeighbour = 0x54050001, kListener = 0x54050002, kLossy = 0x53050004;
  b.stick_command(0x09, {channel_index(5)}, 0x49);
  broadcast_update(b, file);
  const std::map<uint32_t, Bytes> scan = scanned_versions(b);
  ASSERT_EQ(scan.size(), 11u);
  EXPECT_EQ(scan.at(kNeighbour), (Bytes{0x03, 5, 0, 0x4B, 0x01}));
  EXPECT_EQ(scan.at(kLossy), (Bytes{0x83, 4, 0, 0x40, 0x01}));
  EXPECT_TRUE(holes(b.sensor(kListener), file).empty()) << "programmed, and never seen";
  EXPECT_EQ(b.sensor(kListener).firmware(), 0x030500u);
  EXPECT_FALSE(b.sensor(kListener).in_bootloader());
}

}  // namespace
}  // namespace qv::sim::test
