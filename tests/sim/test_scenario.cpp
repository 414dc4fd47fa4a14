// Scenario files: the examples load, every field lands where it belongs, mistakes are named.
#include <gtest/gtest.h>

#include <filesystem>

#include "sim/scenario.h"
#include "sim/stick_model.h"

namespace qv::sim {
namespace {

TEST(Scenario, ExampleFilesLoad) {
  // Counts the files really tried: without the check after the loop, an empty or wrong directory
  // would pass with nothing loaded.
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QV_SCENARIO_DIR)) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().string());
    std::string error;
    const auto s = load_scenario(entry.path().string(), &error);
    // Not fatal, so one broken example does not hide the errors of the others.
    EXPECT_TRUE(s.has_value()) << error;
    ++count;
  }
  EXPECT_GE(count, 4);
  std::string error;
  const auto demo = load_scenario(std::string(QV_SCENARIO_DIR) + "/demo.json", &error);
  ASSERT_TRUE(demo.has_value()) << error;
  EXPECT_FALSE(demo->stick.fresh);
  EXPECT_EQ(demo->sensors.size(), 7u);
  // The sensors are still plain JSON at this stage, so the address compares as the text in the
  // file and not as a number.
  EXPECT_EQ(demo->sensors[0]["address"], "0x10203040");
}

// The values differ from one another where they can, so a field stored in its neighbour's place
// shows up. Numbers come as JSON numbers, hex text and decimal text to cover each way of writing
// them.
TEST(Scenario, EveryFieldIsRead) {
  std::string error;
  const auto s = parse_scenario_text(R"({
    "name": "all", "seed": 99,
    "stick": { "serial": "0x01020304", "firmware": "3.4.5", "fresh": false, "channel": 7,
               "parameters": { "0x1A": [16, 3], "25": 9, "0x11": "0x11223344" },
               "reply_latency_ms": 2.5, "restart_ms": 250, "guard_ms": 120, "baud": 115200 },
    "faults": { "noise": { "every_ms": 5, "for_ms": 50, "bytes": 3 },
                "silent_commands": 2,
                "late_replies": { "extra_ms": 300, "commands": ["0x01", 16], "count": 4 },
                "corrupt": { "frame": 6, "offset": 2, "mask": "0x0F", "probability": 0.25,
                             "byte_probability": 0.01 },
                "unplug": [ { "at_ms": 100, "for_ms": 50 }, { "at_ms": 400, "for_ms": 10 } ] },
    "sensors": [ { "address": 1 } ]
  })", &error);
  ASSERT_TRUE(s.has_value()) << error;
  EXPECT_EQ(s->name, "all");
  const StickConfig& c = s->stick;
  EXPECT_EQ(c.seed, 99u);
  EXPECT_EQ(c.serial, 0x01020304u);
  // One byte per part, major highest: 3.4.5 becomes 0x030405.
  EXPECT_EQ(c.firmware, 0x030405u);
  EXPECT_FALSE(c.fresh);
  EXPECT_EQ(c.channel, 7);
  EXPECT_EQ(c.parameters.at(0x1A), (std::vector<uint8_t>{16, 3}));
  // The key "25" is decimal text, so it names parameter 0x19.
  EXPECT_EQ(c.parameters.at(0x19), (std::vector<uint8_t>{9}));
  // A single number fills a wider parameter low byte first: 0x11223344 is stored as 44 33 22 11.
  EXPECT_EQ(c.parameters.at(0x11), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
  // Kept in microseconds, so the fraction of 2.5 ms survives as 2500.
  EXPECT_EQ(c.reply_latency_us, 2500u);
  EXPECT_EQ(c.restart_ms, 250u);
  EXPECT_EQ(c.guard_ms, 120u);
  EXPECT_EQ(c.baud, 115200u);
  EXPECT_EQ(c.faults.noise.every_ms, 5u);
  EXPECT_EQ(c.faults.noise.for_ms, 50u);
  EXPECT_EQ(c.faults.noise.bytes, 3u);
  EXPECT_EQ(c.faults.silent_commands, 2u);
  EXPECT_EQ(c.faults.late.extra_ms, 300u);
  EXPECT_EQ(c.faults.late.commands, (std::vector<uint8_t>{0x01, 0x10}));
  EXPECT_EQ(c.faults.late.count, 4u);
  EXPECT_EQ(c.faults.corrupt.frame, 6u);
  EXPECT_EQ(c.faults.corrupt.offset, 2);
  EXPECT_EQ(c.faults.corrupt.mask, 0x0F);
  EXPECT_DOUBLE_EQ(c.faults.corrupt.probability, 0.25);
  EXPECT_DOUBLE_EQ(c.faults.corrupt.byte_probability, 0.01);
  // Fatal, because the next check indexes the second entry.
  ASSERT_EQ(c.faults.unplugs.size(), 2u);
  EXPECT_EQ(c.faults.unplugs[1].at_ms, 400u);
  EXPECT_EQ(s->sensors.size(), 1u);

  // The model takes the stick values over.
  StickModel stick(*s);
  // The model serves the serial and the firmware low byte first, the reverse of how the scenario
  // writes them.
  EXPECT_EQ(*stick.parameter(0x01), (std::vector<uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ(*stick.parameter(0x02), (std::vector<uint8_t>{5, 4, 3}));
  EXPECT_EQ(*stick.parameter(0x10), (std::vector<uint8_t>{4, 3, 2, 1}));  // ready: own serial
  EXPECT_EQ(stick.channel(), 7);
  // Ten bits on the wire per byte: 1152 bytes are 11520 bits, which take 0.1 s at 115200 baud. It
  // also shows that the scenario's baud rate reached the model.
  EXPECT_EQ(stick.wire_time_us(1152), 100'000u);
}

TEST(Scenario, EmptyDocumentIsAFreshStick) {
  std::string error;
  const auto s = parse_scenario_text("{}", &error);
  ASSERT_TRUE(s.has_value()) << error;
  EXPECT_TRUE(s->stick.fresh);
  EXPECT_EQ(s->stick.channel, 21);
  // Even when the key is absent the sensors are an array, so code that walks them needs no special
  // case.
  EXPECT_TRUE(s->sensors.is_array());
}

TEST(Scenario, MistakesAreRefusedWithTheirPlace) {
  struct Case {
    const char* json;
    // Only the start is compared: the path of the offending key, a colon and the beginning of the
    // reason. The rest of the wording may change freely.
    const char* error_starts;
  };
  // Where no key can be blamed, as with cut-off JSON or an array at the top, the place is
  // "scenario". The two unplugs clash because the first lasts until 100 + 50 = 150 ms and the
  // second starts at 120.
  const Case cases[] = {
      {R"({"stik": {}})", "stik: unknown key"},
      {R"({"stick": {"fresh": 1}})", "stick.fresh: expected true or false"},
      {R"({"stick": {"channel": 39}})", "stick.channel: must be at most 38"},
      {R"({"stick": {"serial": "0x1G"}})", "stick.serial: expected a number"},
      {R"({"stick": {"serial": -1}})", "stick.serial: must not be negative"},
      {R"({"stick": {"firmware": "2.x"}})", "stick.firmware: expected"},
      {R"({"stick": {"parameters": {"0x1A": [16]}}})", "stick.parameters.0x1A: expected 2 byte(s)"},
      {R"({"stick": {"parameters": {"0x0B": 256}}})", "stick.parameters.0x0B: must be at most 255"},
      {R"({"stick": {"parameters": {"0x01": 5}}})", "stick.parameters.0x01: read-only"},
      {R"({"stick": {"parameters": {"0x33": 5}}})", "stick.parameters.0x33: the stick has no such"},
      {R"({"stick": {"reply_latency_ms": "2"}})", "stick.reply_latency_ms: expected a number"},
      {R"({"faults": {"noise": {"for_ms": 100}}})", "faults.noise.every_ms: must be above 0"},
      {R"({"faults": {"corrupt": {"probability": 2}}})", "faults.corrupt.probability"},
      {R"({"faults": {"corrupt": {"byte_probability": -0.1}}})",
       "faults.corrupt.byte_probability: expected a number from 0 to 1"},
      {R"({"faults": {"unplug": {"at_ms": 10}}})", "faults.unplug: needs at_ms and for_ms"},
      {R"({"faults": {"unplug": [{"at_ms": 100, "for_ms": 50}, {"at_ms": 120, "for_ms": 5}]}})",
       "faults.unplug: unplug times must be in order"},
      {R"({"sensors": {}})", "sensors: expected an array"},
      {R"({"stick": )", "scenario: not valid JSON"},
      {R"([1, 2])", "scenario: expected an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string error;
    EXPECT_FALSE(parse_scenario_text(c.json, &error).has_value());
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(error.rfind(c.error_starts, 0), 0u) << error;
  }
  std::string error;
  EXPECT_FALSE(load_scenario("/nonexistent/scenario.json", &error).has_value());
  // A file that cannot be opened is named by its path, not by a place inside the scenario.
  EXPECT_EQ(error, "/nonexistent/scenario.json: cannot open");
}

}  // namespace
}  // namespace qv::sim
