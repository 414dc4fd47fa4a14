// The command-line front end's pieces: the options turned into a configurator command line,
// and the terminal UI.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_options.h"
#include "cli/exit_codes.h"
#include "cli/json_text.h"
#include "cli/result_output.h"
#include "cli/terminal_ui.h"
#include "platform/clock.h"
#include "support/scratch_file.h"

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
      {std::nullopt, "0", "0", "-pin=0 -chnl=0"},
      {std::nullopt, "9999999", "39", "-pin=9999999 -chnl=39"},
      {std::nullopt, "0012", std::nullopt, "-pin=0012"},
      {"/dev/serial/by-id/usb-FTDI_stick-if00-port0", std::nullopt, std::nullopt,
       "-port=/dev/serial/by-id/usb-FTDI_stick-if00-port0"},
      // The window would take these (channel 261 & 255 = 5, PIN 0 from "0x10"); here they are
      // mistakes: whole numbers in range, decimal digits only.
      {std::nullopt, std::nullopt, "261", nullptr},
      {std::nullopt, std::nullopt, "40", nullptr},
      {std::nullopt, std::nullopt, "-1", nullptr},
      {std::nullopt, std::nullopt, "+5", nullptr},
      {std::nullopt, "0x10", std::nullopt, nullptr},
      {std::nullopt, "10000000", std::nullopt, nullptr},
      {std::nullopt, "-5", std::nullopt, nullptr},
      {std::nullopt, "12x", std::nullopt, nullptr},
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
      // A tail after a number is no number, even where the real "-pin=" would come first.
      {std::nullopt, "1", "2-pin=7", nullptr},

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
  const test::ScratchFile out;
  const test::ScratchFile in(input);
  TerminalUi ui(out.get(), in.get(), interactive);
  ui.set_assume_yes(assume_yes);
  Exchange e{ui.message_box(text, caption, BoxIcon::None, buttons), {}};
  e.written = out.text();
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

std::string contents(std::FILE* f) {
  std::string text;
  std::rewind(f);
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) text += static_cast<char>(c);
  return text;
}

TEST(TerminalUi, StatusOffATerminalIsOneLinePerChange) {
  const test::ScratchFile err_file;
  std::FILE* err = err_file.get();
  {
    TerminalUi ui(err, stdin, false);
    ui.set_status(kActivityPart, "Scanning");  // not shown: the display is off by default
    ui.set_status_display(TerminalUi::StatusDisplay::kLines);
    ui.set_status(kPortPart, "/dev/ttyUSB0");
    ui.set_status(kDetailPart, "Checking RF channel 1");
    ui.set_status(kDetailPart, "Checking RF channel 1");
    ui.set_status(kActivityPart, "");  // the channel's detail went with its activity
    ui.set_status(kDetailPart, "");
    ui.set_status(kActivityPart, "Done");
  }
  EXPECT_EQ(contents(err),
            "Scanning: Checking RF channel 1\n"
            "Done\n");
}

// The window shows activity and detail side by side, and operations often set a new activity
// while the detail still tells the end of the last one. One line joins only what belongs
// together: a new activity shows alone until its own detail comes.
TEST(TerminalUi, ANewActivityIsShownWithoutTheDetailOfTheOneBefore) {
  using Step = std::pair<StatusPart, const char*>;
  struct Case {
    const char* what;
    std::vector<Step> steps;
    const char* lines;  // kLines
    const char* last;   // what the live line shows at the end
  };
  const Case cases[] = {
      {"a firmware update that succeeded",
       {{kActivityPart, "Sending"},
        {kDetailPart, "Firmware update"},
        {kDetailPart, "done, restarting..."},
        {kActivityPart, "Done"},
        {kDetailPart, ""}},
       "Sending\nSending: Firmware update\nSending: done, restarting...\nDone\n",
       "Done"},
      {"a logging run",
       {{kActivityPart, "Sending"},
        {kDetailPart, "Start Logging"},
        {kActivityPart, "Now logging"},
        {kDetailPart, "to file x.txt"},
        {kActivityPart, "End logging"},
        {kActivityPart, "Done"},
        {kDetailPart, ""}},
       "Sending\nSending: Start Logging\nNow logging\nNow logging: to file x.txt\n"
       "End logging\nDone\n",
       "Done"},
      {"a detail set again under the same activity",
       {{kActivityPart, "Scanning"}, {kDetailPart, "channel 1"}, {kDetailPart, "channel 2"}},
       "Scanning\nScanning: channel 1\nScanning: channel 2\n",
       "Scanning: channel 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto display :
         {TerminalUi::StatusDisplay::kLines, TerminalUi::StatusDisplay::kLiveLine}) {
      const test::ScratchFile err_file;
      std::FILE* err = err_file.get();
      {
        TerminalUi ui(err, stdin, false);
        ui.set_status_display(display);
        for (const Step& step : c.steps) ui.set_status(step.first, step.second);
      }
      const std::string shown = contents(err);
      if (display == TerminalUi::StatusDisplay::kLines) {
        EXPECT_EQ(shown, c.lines);
      } else {
        const size_t at = shown.rfind("\r\033[K");
        ASSERT_NE(at, std::string::npos) << shown;
        EXPECT_EQ(shown.substr(at + 4), std::string(c.last) + "\n");  // finish() ends the line
      }
    }
  }
}

// Counted work, 40 units at 250 ms each with one retry at the eleventh: on the live line a bar
// with the time left at the rate so far; as lines only the start, each tenth and the end.
TEST(TerminalUi, ProgressIsABarOnATerminalAndATenthPerLineOffIt) {
  struct Case {
    TerminalUi::StatusDisplay display;
    std::vector<std::string> shown;  // what is written at units 0, 1, 20 and 40
  };
  const Case cases[] = {
      {TerminalUi::StatusDisplay::kLiveLine,
       {"\r\033[KSending: Blk 0000 of 0040  [--------------------]  0 %  retries 0  0:00 "
        "elapsed  -:-- left",
        "\r\033[KSending: Blk 0001 of 0040  [--------------------]  2 %  retries 0  0:00 "
        "elapsed  0:09 left",
        "\r\033[KSending: Blk 0020 of 0040  [##########----------]  50 %  retries 1  0:05 "
        "elapsed  0:05 left",
        "\r\033[KSending: Blk 0039 of 0040  [####################]  100 %  retries 1  0:10 "
        "elapsed  0:00 left"}},
      {TerminalUi::StatusDisplay::kLines,
       {"Sending: Blk 0000 of 0040  0 %  retries 0  0:00 elapsed  -:-- left\n", "",
        "Sending: Blk 0020 of 0040  50 %  retries 1  0:05 elapsed  0:05 left\n",
        "Sending: Blk 0039 of 0040  100 %  retries 1  0:10 elapsed  0:00 left\n"}},
  };
  for (const Case& c : cases) {
    VirtualClock clock;
    const ScopedClock installed(clock);
    const test::ScratchFile err_file;
    std::FILE* err = err_file.get();
    std::vector<std::string> shown;
    {
      TerminalUi ui(err, stdin, false);
      ui.set_status_display(c.display);
      ui.set_status(kActivityPart, "Sending");
      long written = std::ftell(err);
      auto step = [&](uint32_t done, uint32_t retries) {
        const std::string text = "Blk " + std::string(done < 10 ? "000" : "00") +
                                 std::to_string(done == 40 ? 39 : done) + " of 0040";
        ui.progress({text, done, 40, retries});
        const std::string all = contents(err);
        std::fseek(err, 0, SEEK_END);
        shown.push_back(all.substr(static_cast<size_t>(written)));
        written = std::ftell(err);
      };
      for (uint32_t done = 0; done <= 40; ++done) {
        step(done, done > 10 ? 1 : 0);
        if (done != 0 && done != 1 && done != 20 && done != 40) shown.pop_back();
        clock.sleep_ms(250);
      }
    }
    EXPECT_EQ(shown, c.shown);
  }
}

TEST(TerminalUi, ListLinesGoToTheirOwnStreamAndTheLiveLineIsRedrawn) {
  const test::ScratchFile err_file;
  std::FILE* err = err_file.get();
  const test::ScratchFile list_file;
  std::FILE* list = list_file.get();
  {
    ResultOutput list_output(list);
    TerminalUi ui(err, stdin, false);
    ui.set_status_display(TerminalUi::StatusDisplay::kLiveLine);
    ui.set_list_output(&list_output);
    ui.set_status(kDetailPart, "Checking RF channel 3");
    ui.add_list_line("        Channel 3: devices:1, strongest: [00000001] RSSI:9");
    ui.message_box("Done, see list", "Info", BoxIcon::Information, BoxButtons::Ok);
  }
  EXPECT_EQ(contents(list), "Channel 3: devices:1, strongest: [00000001] RSSI:9\n");
  EXPECT_EQ(contents(err),
            "\r\033[KChecking RF channel 3"
            "\r\033[K"
            "\r\033[KChecking RF channel 3"
            "\r\033[KInfo: Done, see list\n");
}

// A result that does not reach stdout is a failure with the reason the system gave, kept from
// the first write that failed; nothing is claimed to be written that was not.
TEST(ResultOutput, AFailedWriteIsKeptWithItsReason) {
  struct Case {
    const char* what;
    std::FILE* stream;
    bool closed;
    int error;  // 0: written
  };
  const test::ScratchFile scratch;
  std::FILE* file = scratch.get();
  std::FILE* full = std::fopen("/dev/full", "w");
  const Case cases[] = {
      {"a file", file, false, 0},
      {"a full disk", full, false, ENOSPC},
      {"stdout closed at start", file, true, EBADF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.stream, nullptr);
    ResultOutput out(c.stream, c.closed);
    EXPECT_FALSE(out.written());
    out.write("first\n");
    out.write("second\n");
    EXPECT_TRUE(out.written());
    EXPECT_EQ(out.failed(), c.error != 0);
    EXPECT_EQ(out.error(), c.error) << std::strerror(out.error());
  }
  EXPECT_EQ(contents(file), "first\nsecond\n");
  if (full) std::fclose(full);
}

// Strings that are no UTF-8 (a file name is bytes) still give a document any JSON reader takes:
// U+FFFD in their place, the rest unchanged.
TEST(JsonText, BytesThatAreNoUtf8BecomeTheReplacementCharacter) {
  struct Case {
    std::string bytes;
    std::string read_back;
  };
  const Case cases[] = {
      {"plain.vfw", "plain.vfw"},
      {"caf\xc3\xa9.vfw", "caf\xc3\xa9.vfw"},              // UTF-8 stays
      {"app\xff.vfw", "app\xef\xbf\xbd.vfw"},              // a lone byte
      {"\xe9t\xe9.vfw", "\xef\xbf\xbdt\xef\xbf\xbd.vfw"},  // Latin-1
      {"cut\xe2\x82", "cut\xef\xbf\xbd"},                  // a sequence cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read_back);
    const std::string text = json_text({{"file", c.bytes}});
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(nlohmann::json::parse(text)["file"], c.read_back) << text;
  }
}

TEST(CliValues, AddressesAndNumbersAreTakenOnlyWhole) {
  EXPECT_EQ(parse_sensor_address("0012ab34"), 0x0012AB34u);
  EXPECT_EQ(parse_sensor_address("CAFE0001"), 0xCAFE0001u);
  for (const char* bad : {"", "12ab34", "0012ab345", "0x12ab34", " 012ab34", "0012ab3g", "-012ab34"})
    EXPECT_EQ(parse_sensor_address(bad), std::nullopt) << bad;

  EXPECT_EQ(parse_bounded_number("0", 39), 0u);
  EXPECT_EQ(parse_bounded_number("39", 39), 39u);
  EXPECT_EQ(parse_bounded_number("9999999", 9999999), 9999999u);
  for (const char* bad : {"", "40", "+1", "-0", " 1", "1 ", "0x1", "99999999999999999999999"})
    EXPECT_EQ(parse_bounded_number(bad, 39), std::nullopt) << bad;
}

TEST(CliValues, NegativeOutcomesNeverExitAsSuccessNorCollideWithResultCodes) {
  EXPECT_EQ(exit_code_for(0), kExitOk);
  EXPECT_EQ(exit_code_for(41), 41);
  EXPECT_EQ(exit_code_for(-1), kExitStoreFailed);
  EXPECT_EQ(exit_code_for(-2), kExitRefused);
  EXPECT_EQ(exit_code_for(-3), kExitDeclined);
  for (int own : {kExitStartup, kExitStoreFailed, kExitNotFound, kExitRefused, kExitDeclined,
                  kExitUsage, kExitOutput})
    for (const ResultCode& r : kResultCodes) EXPECT_NE(own, r.code) << r.name;
}

TEST(ExitCodes, EveryCodeAndNameIsListedOnceWithAText) {
  std::set<int> codes;
  std::set<std::string_view> names;
  for (const ExitCode& e : exit_codes()) {
    EXPECT_TRUE(codes.insert(e.code).second) << e.code;
    EXPECT_TRUE(names.insert(e.name).second) << e.name;
    EXPECT_FALSE(e.text.empty()) << e.code;
    EXPECT_GE(e.code, 0);
    EXPECT_LE(e.code, 125);  // above, shells report signals and failed starts
  }
  // What an operation can return reaches the list; what only bring-up sees does not.
  for (const ResultCode& r : kResultCodes)
    EXPECT_EQ(codes.count(r.code), r.code >= 0 && !r.bring_up_only ? 1u : 0u) << r.name;
  EXPECT_EQ(exit_code_info(kNoAck).name, "no-ack");
  EXPECT_EQ(exit_code_info(kExitUsage).name, "usage");
  EXPECT_EQ(exit_code_info(kStepTimeout).name, "");
}

// README's "Exit status" table, row by row: code and text.
std::vector<std::pair<int, std::string>> readme_exit_codes() {
  std::ifstream in(QV_SOURCE_DIR "/README.md");
  std::vector<std::pair<int, std::string>> rows;
  std::string line;
  bool in_section = false;
  const std::regex row(R"(^\| (-?\d+) \| (.*) \|$)");
  while (std::getline(in, line)) {
    if (line.rfind("Exit status", 0) == 0) {
      in_section = true;
      continue;
    }
    if (!in_section) continue;
    std::smatch m;
    if (std::regex_match(line, m, row)) {
      rows.emplace_back(std::stoi(m[1]), m[2]);
    } else if (!rows.empty() && line.empty()) {
      break;  // the table has ended
    }
  }
  return rows;
}

TEST(ExitCodes, ReadmeListsExactlyTheProgramsExitCodes) {
  std::vector<std::pair<int, std::string>> program;
  for (const ExitCode& e : exit_codes()) program.emplace_back(e.code, std::string(e.text));
  EXPECT_EQ(readme_exit_codes(), program);
}

}  // namespace
}  // namespace qv
