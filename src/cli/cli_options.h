// The command-line front end's global options and how they reach start-up: --port, --pin and
// --chnl are turned into the configurator's own command-line text ("-port=...", "-pin=...",
// "-chnl=...") so that both programs decide the PIN, channel and port by the same rules.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "cli/exit_codes.h"

namespace qv {

// The ranges of the PIN and the RF channel, as the input dialogs take them.

struct GlobalOptions {
  std::optional<std::string> port;
  std::optional<std::string> pin;
  std::optional<std::string> chnl;
  bool trace = false;
  bool verbose = false;  // status texts on stderr even when it is no terminal
};

struct BuiltCommandLine {
  bool ok = false;
  std::string text;   // the configurator command line when ok
  std::string error;  // what to tell the user otherwise
};

// The command-line text for the options. Refuses a --pin or --chnl that is not a whole number
// in its range in decimal digits (the window's "-chnl=261" tunes to channel 5; here that is a
// mistake to point out), and a --port that is empty, contains white space, is too long, or
// would be read as another option ("--port /dev/x-pin=1"): what start-up reads back must be
// exactly what was given.
BuiltCommandLine build_command_line(const GlobalOptions& options);


// The exit status for a command's result: 0, the result code itself, or the front end's own
// code for the outcomes with a negative value.
int exit_code_for(int result);

}  // namespace qv
