// The configurator's command line, and how start-up combines it with the stored settings.
#include <gtest/gtest.h>

#include <map>

#include "app/command_line.h"
#include "app/startup.h"
#include "link/stick.h"
#include "serial/port_table.h"

namespace qv {
namespace {

struct Case {
  const char* text;
  std::optional<std::string> port;
  std::optional<int32_t> pin;
  std::optional<uint8_t> channel;
  bool expert;
};

TEST(CommandLine, OptionsFollowTheSubstringRules) {
  const Case cases[] = {
      {"", std::nullopt, std::nullopt, std::nullopt, false},
      {"-port=COM12", "COM12", std::nullopt, std::nullopt, false},
      {"-port:/dev/ttyUSB3 -pin:1234 -chnl:7", "/dev/ttyUSB3", 1234, 7, false},
      {"-chnl=5 -expert -pin=42 -port=/dev/x", "/dev/x", 42, 5, true},
      {"-port=rfc2217://gantry-7:2217 -pin=3", "rfc2217://gantry-7:2217", 3, std::nullopt, false},
      // White space after the option is skipped; tabs and line feeds count as white space.
      {"-pin=   77 -chnl=\t 9", std::nullopt, 77, 9, false},
      // The value ends at the next white space.
      {"-port=/dev/ttyUSB0\t-pin=5", "/dev/ttyUSB0", 5, std::nullopt, false},
      // "=" wins over ":" wherever they stand, even when the "=" value is unusable.
      {"-pin:99 -pin=12", std::nullopt, 12, std::nullopt, false},
      {"-pin=abc -pin:99", std::nullopt, std::nullopt, std::nullopt, false},
      {"-chnl=x -chnl:3", std::nullopt, std::nullopt, std::nullopt, false},
      // Only the first occurrence of a form counts.
      {"-pin=1 -pin=2", std::nullopt, 1, std::nullopt, false},
      // Numbers: sign allowed, trailing characters ignored, no range check.
      {"-pin=-5", std::nullopt, -5, std::nullopt, false},
      {"-pin=+8x", std::nullopt, 8, std::nullopt, false},
      {"-pin=12345678", std::nullopt, 12345678, std::nullopt, false},
      {"-pin=- 5", std::nullopt, std::nullopt, std::nullopt, false},
      {"-pin=", std::nullopt, std::nullopt, std::nullopt, false},
      // The channel is the low 8 bits of the number.
      {"-chnl=300", std::nullopt, std::nullopt, 44, false},
      {"-chnl=-1", std::nullopt, std::nullopt, 255, false},
      {"-chnl=39abc", std::nullopt, std::nullopt, 39, false},
      // The PIN keeps the low 32 bits of a number too long for it.
      {"-pin=4294967297", std::nullopt, 1, std::nullopt, false},
      {"-chnl=99999999999999999999999", std::nullopt, std::nullopt, 255, false},
      // Substring matches: "-experts" is expert mode, options may be glued to other text.
      {"-experts", std::nullopt, std::nullopt, std::nullopt, true},
      {"x-pin=3", std::nullopt, 3, std::nullopt, false},
      // Case-sensitive.
      {"-PIN=3 -Expert -Port=COM1", std::nullopt, std::nullopt, std::nullopt, false},
      // A port option at the end with nothing after it counts as absent.
      {"-pin=1 -port=", std::nullopt, 1, std::nullopt, false},
      {"-pin=1 -port=   ", std::nullopt, 1, std::nullopt, false},
      {"-port=", std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CommandLine cl = parse_command_line(c.text);
    EXPECT_EQ(cl.port, c.port);
    EXPECT_EQ(cl.pin, c.pin);
    EXPECT_EQ(cl.channel, c.channel);
    EXPECT_EQ(cl.expert, c.expert);
  }
}

TEST(CommandLine, OverlongValuesAreCut) {
  const std::string port(300, 'p');
  CommandLine cl = parse_command_line("-port=" + port);
  ASSERT_TRUE(cl.port);
  EXPECT_EQ(cl.port->size(), kMaxPortNameLength);

  // The PIN word is cut to 79 characters before the number is read: 79 digits of 1 and then
  // a 2 give the same PIN as the 79 digits alone.
  CommandLine a = parse_command_line("-pin=" + std::string(79, '1') + "2");
  CommandLine b = parse_command_line("-pin=" + std::string(79, '1'));
  EXPECT_EQ(a.pin, b.pin);
}

TEST(CommandLine, ArgumentsAreJoinedWithSingleSpaces) {
  const char* argv[] = {"qorvemo-configurator", "-pin=", "12", "-port=/dev/ttyUSB1"};
  std::string text = join_arguments(4, argv);
  EXPECT_EQ(text, "-pin= 12 -port=/dev/ttyUSB1");
  CommandLine cl = parse_command_line(text);
  EXPECT_EQ(cl.pin, 12);
  const char* only_program[] = {"qorvemo-configurator"};
  EXPECT_EQ(join_arguments(1, only_program), "");
}

TEST(LeadingInteger, KeepsBothLowBitsAndAClampedValue) {
  auto huge = leading_integer("99999999999999999999");
  ASSERT_TRUE(huge);
  EXPECT_TRUE(huge->clamped);
  EXPECT_FALSE(huge->in_range(0, 9999999));
  auto most_negative = leading_integer("-9223372036854775808");
  ASSERT_TRUE(most_negative);
  EXPECT_FALSE(most_negative->clamped);
  EXPECT_EQ(most_negative->value, INT64_MIN);
  EXPECT_EQ(leading_integer("-4294967296")->low_bits, 0u);
  EXPECT_FALSE(leading_integer(" 5"));
  EXPECT_FALSE(leading_integer("+"));
}

// Stored values: a number at the start of the text, in range, else 0.
TEST(StoredValues, ChannelAndPinAreRangeChecked) {
  struct Stored {
    std::optional<std::string> text;
    uint8_t channel;
    int32_t pin;
  };
  const Stored cases[] = {
      {std::nullopt, 0, 0},
      {"", 0, 0},
      {"x", 0, 0},
      {"40", 0, 40},
      {"39", 39, 39},
      {"7 apples", 7, 7},
      {"  12", 12, 12},
      {"-1", 0, 0},
      {"9999999", 0, 9999999},
      {"10000000", 0, 0},
      // Must not wrap into range.
      {"4294967301", 0, 0},
      {"18446744073709551621", 0, 0},
  };
  for (const Stored& s : cases) {
    SCOPED_TRACE(s.text.value_or("<none>"));
    EXPECT_EQ(channel_from_stored(s.text), s.channel);
    EXPECT_EQ(pin_from_stored(s.text), s.pin);
  }
}

// The command line, the stored values and what start-up makes of them. The port is always
// given so that only the PIN and channel decisions are at work here.
TEST(StartupValues, CommandLineFirstThenStoredValues) {
  struct Run {
    const char* text;
    std::map<std::string, std::string> stored;
    int32_t pin;
    uint8_t channel;
    std::vector<std::string> reads;
  };
  const Run runs[] = {
      {"-pin=1234 -chnl=5", {{"pincode", "99"}, {"rfchannel", "9"}}, 1234, 5, {}},
      {"", {{"pincode", "99"}, {"rfchannel", "9"}}, 99, 9, {"rfchannel", "pincode"}},
      // A PIN that does not begin with a number counts as absent: the stored one is read.
      {"-pin=abc", {{"pincode", "4321"}}, 4321, 0, {"rfchannel", "pincode"}},
      {"-chnl=x", {{"rfchannel", "40"}}, 0, 0, {"rfchannel", "pincode"}},
      {"", {{"pincode", "10000000"}, {"rfchannel", "x"}}, 0, 0, {"rfchannel", "pincode"}},
      // Eight digits on the command line stay whole at start-up.
      {"-pin=87654321", {}, 87654321, 0, {"rfchannel"}},
      {"-chnl=300", {}, 0, 44, {"pincode"}},
      {"-chnl=-1", {}, 0, 255, {"pincode"}},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.text);
    std::vector<std::string> reads;
    StartupDeps deps;
    deps.read_value = [&](const char* key, const char* name) -> std::optional<std::string> {
      EXPECT_STREQ(key, "Software/Kervan/qorvemo");
      reads.push_back(name);
      auto it = run.stored.find(name);
      if (it == run.stored.end()) return std::nullopt;
      return it->second;
    };
    deps.open_port = [](const char*, uint32_t, const char*, int, int, int* err, int*) {
      *err = 1;
      return nullptr;
    };
    deps.close_port = [](SerialPort*) { return 0; };
    Stick stick;
    stick.ConfiguratorPin = -77;
    stick.ConfiguratorChannel = 77;
    run_startup(stick, std::string(run.text) + " -port=/dev/null", deps);
    EXPECT_EQ(stick.ConfiguratorPin, run.pin);
    EXPECT_EQ(stick.ConfiguratorChannel, run.channel);
    EXPECT_EQ(reads, run.reads);
  }
}

}  // namespace
}  // namespace qv
