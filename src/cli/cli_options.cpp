#include "cli/cli_options.h"

#include <algorithm>
#include <cstdio>

#include "app/command_line.h"
#include "app/operations.h"
#include "link/link.h"
#include "link/result_codes.h"

namespace qv {

namespace {

bool has_white_space(const std::string& s) {
  return std::any_of(s.begin(), s.end(), is_white_space);
}

BuiltCommandLine refuse(std::string error) {
  BuiltCommandLine b;
  b.error = std::move(error);
  return b;
}

// Why a --pin or --chnl value is refused; empty when it is a number the dialogs would take.
std::string number_problem(const char* flag, const std::optional<std::string>& value,
                           uint32_t max) {
  if (!value || parse_bounded_number(*value, max)) return "";
  return std::string(flag) + " must be a whole number 0.." + std::to_string(max) +
         " in decimal digits (got \"" + *value + "\")";
}

}  // namespace

BuiltCommandLine build_command_line(const GlobalOptions& o) {
  if (std::string p = number_problem("--pin", o.pin, kMaxPin); !p.empty()) return refuse(p);
  if (std::string p = number_problem("--chnl", o.chnl, kMaxChannel); !p.empty()) return refuse(p);
  struct Item {
    const char* flag;
    const char* option;
    const std::optional<std::string>& value;
    size_t max_length;
  };
  const Item items[] = {{"--port", "-port=", o.port, kMaxPortNameLength},
                        {"--pin", "-pin=", o.pin, kMaxOptionValueLength},
                        {"--chnl", "-chnl=", o.chnl, kMaxOptionValueLength}};
  std::string text;
  for (const Item& item : items) {
    if (!item.value) continue;
    const std::string& v = *item.value;
    if (v.empty() || has_white_space(v))
      return refuse(std::string(item.flag) + ": the value must be one word without white space");
    if (v.size() > item.max_length)
      return refuse(std::string(item.flag) + ": the value is longer than " +
                    std::to_string(item.max_length) + " characters");
    if (!text.empty()) text += ' ';
    text += item.option;
    text += v;
  }

  // Read the text back with the configurator's rules; anything else than what was given means
  // a value carried another option inside it.
  const CommandLine back = parse_command_line(text);
  if (o.pin && !back.pin) return refuse("--pin: the value must start with a number");
  if (o.chnl && !back.channel) return refuse("--chnl: the value must start with a number");
  const bool same = back.port == o.port && back.pin.has_value() == o.pin.has_value() &&
                    back.channel.has_value() == o.chnl.has_value() && !back.expert &&
                    (!o.pin || parse_command_line("-pin=" + *o.pin).pin == back.pin) &&
                    (!o.chnl || parse_command_line("-chnl=" + *o.chnl).channel == back.channel);
  if (!same)
    return refuse(
        "option values must not contain \"-port=\", \"-pin=\", \"-chnl=\", their \":\" "
        "forms or \"-expert\"");

  BuiltCommandLine b;
  b.ok = true;
  b.text = std::move(text);
  return b;
}


int exit_code_for(int result) {
  if (result >= 0) return result;  // every result code fits an exit status
  switch (result) {
    case kNotReady:
      return kExitStoreFailed;  // the only -1 after start-up: a value was not stored
    case kCommandRefused:
      return kExitRefused;
    case kCommandDeclined:
      return kExitDeclined;
    default:
      return kExitStoreFailed;  // no other negative code exists; never report success
  }
}

}  // namespace qv
