// Two sticks on two ports in one process, in virtual time: each StickSession has its own port,
// parser, buffers, PIN, DeviceList and settings record, so what is done through one stick never
// shows on the other's wire, in its list or in its record.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/operations.h"
#include "app/sensor_commands.h"
#include "app/stick_session.h"
#include "platform/byte_order.h"
#include "platform/trace.h"
#include "sensor/device_list.h"
#include "sensor/scan.h"
#include "settings/settings.h"
#include "sim/frame.h"
#include "sim/scenario.h"
#include "sim/sensor_model.h"
#include "sim/stick_model.h"
#include "support/sim_stick.h"

namespace qv {
namespace {

struct TestSensor {
  uint32_t address;
  uint8_t rssi;
  int right_sensitivity;
};

// Stick A's sensors answer only PIN 1111111, stick B's only 2222222: a request that went out
// with the other stick's PIN would be ignored.
constexpr int32_t kPinA = 1111111;
constexpr int32_t kPinB = 2222222;
constexpr uint32_t kA1 = 0x0A000001;
constexpr uint32_t kA2 = 0x0A000002;
constexpr uint32_t kB1 = 0x0B000001;
const std::vector<TestSensor> kSensorsA = {{kA1, 90, 9}, {kA2, 160, 10}};
const std::vector<TestSensor> kSensorsB = {{kB1, 120, 15}};

// A ready stick on the default channel with these sensors, all wanting `pin`.
sim::Scenario scenario_of(const std::vector<TestSensor>& sensors, int32_t pin) {
  nlohmann::json list = nlohmann::json::array();
  for (const TestSensor& s : sensors) {
    list.push_back({{"address", s.address},
                    {"rssi", s.rssi},
                    {"pin", pin},
                    {"reply_delay_ms", 5},
                    {"settings", {{"right_sensitivity", s.right_sensitivity}}}});
  }
  const nlohmann::json doc = {{"seed", 7}, {"stick", {{"fresh", false}}}, {"sensors", list}};
  std::string error;
  const auto scenario = sim::parse_scenario(doc, &error);
  EXPECT_TRUE(scenario) << error;
  return scenario ? *scenario : test::ready_scenario();
}

// The row of the Identify command.
const SensorCommand& identify_row() {
  for (const SensorCommand& c : kSensorCommands)
    if (c.cli_name == "identify") return c;
  ADD_FAILURE() << "no identify row";
  return kSensorCommands.front();
}

std::vector<uint32_t> addresses_of(const std::vector<TestSensor>& sensors) {
  std::vector<uint32_t> out;
  for (const TestSensor& s : sensors) out.push_back(s.address);
  return out;
}

std::vector<uint32_t> listed(const DeviceList& list) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < list.count; ++i) out.push_back(list.records[i].address);
  return out;
}

bool one_of(uint32_t address, const std::vector<uint32_t>& addresses) {
  for (uint32_t a : addresses)
    if (a == address) return true;
  return false;
}

// The frames of one direction of a stick's wire log, in order.
std::vector<sim::Frame> frames_on_wire(const sim::StickModel& stick, sim::WireRecord::Dir dir) {
  sim::FrameParser parser;
  std::vector<sim::Frame> out;
  for (const sim::WireRecord& r : stick.wire_log()) {
    if (r.dir != dir) continue;
    for (uint8_t b : r.bytes)
      if (parser.feed(b, r.t_us)) out.push_back(parser.frame());
  }
  return out;
}

// Body offsets of a radio request as written to the stick, and of a sensor's frame from it.
constexpr size_t kRequestToPin = 4;  // type 0x07: destination, then the PIN
constexpr size_t kRequestPin = 0;    // type 0x06: the PIN first
constexpr size_t kRequestToPayload = 7;

// Checks one stick's whole wire log: every radio request carries this stick's PIN, every
// addressed one goes to one of its own sensors, every sensor frame comes from one of them.
// Returns the addressed requests as "address type" for the caller to compare.
std::vector<std::string> check_wire(const sim::StickModel& stick, int32_t pin,
                                    const std::vector<uint32_t>& own) {
  std::vector<std::string> addressed;
  for (const sim::Frame& f : frames_on_wire(stick, sim::WireRecord::Dir::ToStick)) {
    if (f.type != 0x06 && f.type != 0x07) continue;
    const size_t pin_at = f.type == 0x07 ? kRequestToPin : kRequestPin;
    EXPECT_EQ(load_be24(&f.body.at(pin_at)), static_cast<uint32_t>(pin));
    if (f.type != 0x07) continue;
    const uint32_t to = load_le32(f.body.data());
    EXPECT_TRUE(one_of(to, own)) << hex_address(to);
    addressed.push_back(hex_address(to) + " " + std::to_string(f.body.at(kRequestToPayload)));
  }
  for (const sim::Frame& f : frames_on_wire(stick, sim::WireRecord::Dir::FromStick)) {
    if (f.type != 0x84) continue;
    const uint32_t from = load_le32(f.body.data());
    EXPECT_TRUE(one_of(from, own)) << hex_address(from);
  }
  return addressed;
}

TEST(TwoSticks, ScanIdentifyAndReadSettingsInterleavedEachOnItsOwnStick) {
  TraceCapture trace;
  test::SimStick a(scenario_of(kSensorsA, kPinA), "sim-a");
  test::SimStick b(a, scenario_of(kSensorsB, kPinB), "sim-b");
  a.stick().ConfiguratorPin = kPinA;
  b.stick().ConfiguratorPin = kPinB;

  ASSERT_EQ(sensor_scan(a.stick(), a.session.device_list), kOk);
  ASSERT_EQ(sensor_scan(b.stick(), b.session.device_list), kOk);
  EXPECT_EQ(listed(a.session.device_list), (std::vector<uint32_t>{kA2, kA1}));  // strongest first
  EXPECT_EQ(listed(b.session.device_list), std::vector<uint32_t>{kB1});

  const DeviceRecord& on_a = a.session.device_list.records[1];  // A1
  const DeviceRecord& on_b = b.session.device_list.records[0];  // B1
  const SensorCommand& identify = identify_row();
  EXPECT_EQ(command_sensor(a.session, identify, &on_a), kOk);
  EXPECT_EQ(command_sensor(b.session, identify, &on_b), kOk);
  EXPECT_EQ(settings_read_basic(a.stick(), on_a, a.session.sensor_settings), kOk);
  EXPECT_EQ(settings_read_basic(b.stick(), on_b, b.session.sensor_settings), kOk);

  EXPECT_EQ(a.session.sensor_settings.right_sensitivity, 9);
  EXPECT_EQ(b.session.sensor_settings.right_sensitivity, 15);
  EXPECT_EQ(a.rig.sensor(kA1)->commands_done(identify.request.code), 1u);
  EXPECT_EQ(a.rig.sensor(kA2)->commands_done(identify.request.code), 0u);
  EXPECT_EQ(b.rig.sensor(kB1)->commands_done(identify.request.code), 1u);
  for (const uint32_t address : {kA1, kA2})
    EXPECT_EQ(a.rig.sensor(address)->wrong_pin_ignored(), 0u);
  EXPECT_EQ(b.rig.sensor(kB1)->wrong_pin_ignored(), 0u);

  // Each wire holds its own stick's traffic only: the identify (0x05) and the basic read (0x0B)
  // to its own sensor, with its own PIN, and frames from its own sensors.
  const std::vector<std::string> to_a = check_wire(a.rig.stick, kPinA, addresses_of(kSensorsA));
  const std::vector<std::string> to_b = check_wire(b.rig.stick, kPinB, addresses_of(kSensorsB));
  EXPECT_EQ(to_a, (std::vector<std::string>{"0a000001 5", "0a000001 11"}));
  EXPECT_EQ(to_b, (std::vector<std::string>{"0b000001 5", "0b000001 11"}));
}

}  // namespace
}  // namespace qv
