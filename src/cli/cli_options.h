// The command-line front end's global options and how they reach start-up: --port, --pin and
// --chnl are turned into the configurator's own command-line text ("-port=...", "-pin=...",
// "-chnl=...") so that both programs decide the PIN, channel and port by the same rules.
#pragma once

#include <optional>
#include <string>

namespace qv {

// Exit codes of `qorvemo`.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the command itself failed
inline constexpr int kExitUsage = 2;    // the command line could not be used
inline constexpr int kExitStartup = 3;  // no stick: port search, port open or bring-up failed

struct GlobalOptions {
  std::optional<std::string> port;
  std::optional<std::string> pin;
  std::optional<std::string> chnl;
  bool trace = false;
};

struct BuiltCommandLine {
  bool ok = false;
  std::string text;   // the configurator command line when ok
  std::string error;  // what to tell the user otherwise
};

// The command-line text for the options. Refuses values that are empty, contain white space,
// do not start with a number (--pin, --chnl), are too long, or would be read as another
// option ("--port /dev/x-pin=1"): what start-up reads back must be exactly what was given.
BuiltCommandLine build_command_line(const GlobalOptions& options);

}  // namespace qv
