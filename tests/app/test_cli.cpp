// The command-line front end's pieces: the options turned into a configurator command line,
// and the terminal UI.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/cli_options.h"
#include "cli/terminal_ui.h"

namespace qv {
namespace {

TEST(CliOptions, BuildTheConfiguratorCommandLine) {
  struct Case {
    std::optional<std::string> port, pin, chnl;
    const char* text;  // nullptr: refused
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, ""},
      {"/dev/ttyUSB0", "1234", "5", "-port=/dev/ttyUSB0 -pin=1234 -chnl=5"},
      {std::nullopt, "-5", "300", "-pin=-5 -chnl=300"},
      {"/dev/serial/by-id/usb-FTDI_stick-if00-port0", std::nullopt, std::nullopt,
       "-port=/dev/serial/by-id/usb-FTDI_stick-if00-port0"},
      // Same leniency as the configurator: trailing characters after the number.
      {std::nullopt, "12x", std::nullopt, "-pin=12x"},
      // White space would end the value and start something else.
      {"/dev/tty USB0", std::nullopt, std::nullopt, nullptr},
      {"/dev/ttyUSB0 -expert", std::nullopt, std::nullopt, nullptr},
      {std::nullopt, "1\t-chnl=3", std::nullopt, nullptr},
      {"", std::nullopt, std::nullopt, nullptr},
      // Numbers required.
      {std::nullopt, "abc", std::nullopt, nullptr},
      {std::nullopt, std::nullopt, "x1", nullptr},
      // Another option hidden in a value, without any white space.
      {"/dev/x-pin=9", "5", std::nullopt, nullptr},
      {"/dev/x-chnl:9", std::nullopt, std::nullopt, nullptr},
      {"/dev/tty-expert", std::nullopt, std::nullopt, nullptr},
      {std::nullopt, "5-port=/dev/evil", std::nullopt, nullptr},
      {std::nullopt, std::nullopt, "2-pin=7", nullptr},
      // A harmless tail: the real "-pin=" comes first and wins, read-back matches.
      {std::nullopt, "1", "2-pin=7", "-pin=1 -chnl=2-pin=7"},
      // Too long to survive the configurator's cut.
      {std::string(256, 'p'), std::nullopt, std::nullopt, nullptr},
      {std::nullopt, std::string(80, '1'), std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    GlobalOptions o;
    o.port = c.port;
    o.pin = c.pin;
    o.chnl = c.chnl;
    SCOPED_TRACE(c.port.value_or("-") + " | " + c.pin.value_or("-") + " | " + c.chnl.value_or("-"));
    BuiltCommandLine b = build_command_line(o);
    if (c.text) {
      EXPECT_TRUE(b.ok) << b.error;
      EXPECT_EQ(b.text, c.text);
    } else {
      EXPECT_FALSE(b.ok) << b.text;
      EXPECT_FALSE(b.error.empty());
    }
  }
}

// Runs one box through a TerminalUi with `input` as stdin; returns what it wrote.
struct Exchange {
  BoxAnswer answer;
  std::string written;
};

Exchange ask(std::string_view text, std::string_view caption, BoxButtons buttons,
             const std::string& input, bool interactive, bool assume_yes = false) {
  std::FILE* out = std::tmpfile();
  std::FILE* in = std::tmpfile();
  std::fputs(input.c_str(), in);
  std::rewind(in);
  TerminalUi ui(out, in, interactive);
  ui.set_assume_yes(assume_yes);
  Exchange e{ui.message_box(text, caption, BoxIcon::None, buttons), {}};
  std::rewind(out);
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) e.written += static_cast<char>(c);
  std::fclose(out);
  std::fclose(in);
  return e;
}

TEST(TerminalUi, BoxesAreCaptionedLines) {
  Exchange e = ask("Error -1 Setting up RF Stick on /dev/ttyUSB0\n", "ERROR", BoxButtons::Ok, "",
                   true);
  EXPECT_EQ(e.answer, BoxAnswer::Ok);
  EXPECT_EQ(e.written, "ERROR: Error -1 Setting up RF Stick on /dev/ttyUSB0\n");
  e = ask("More than one possible ports:\n\n/dev/ttyUSB0, /dev/ttyUSB1", "Warning",
          BoxButtons::Ok, "", false);
  EXPECT_EQ(e.written, "Warning: More than one possible ports:\n\n/dev/ttyUSB0, /dev/ttyUSB1\n");
}

TEST(TerminalUi, QuestionsAreAnsweredOnlyByAPerson) {
  struct Case {
    std::string input;
    bool interactive;
    bool assume_yes;
    BoxAnswer answer;
  };
  const Case cases[] = {
      {"y\n", true, false, BoxAnswer::Yes},     {"yes\r\n", true, false, BoxAnswer::Yes},
      {"n\n", true, false, BoxAnswer::No},      {"\n", true, false, BoxAnswer::No},
      {"", true, false, BoxAnswer::No},         {"yessir\n", true, false, BoxAnswer::No},
      {"y\n", false, false, BoxAnswer::No},     {"", false, true, BoxAnswer::Yes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + (c.interactive ? " tty" : " pipe"));
    Exchange e = ask("Really send Broadcast ?", "Are you sure ?", BoxButtons::YesNo, c.input,
                     c.interactive, c.assume_yes);
    EXPECT_EQ(e.answer, c.answer);
    EXPECT_EQ(e.written.rfind("Are you sure ?: Really send Broadcast ? [y/N]", 0), 0u)
        << e.written;
  }
}

}  // namespace
}  // namespace qv
