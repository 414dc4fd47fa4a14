#include "cli/cli_options.h"

#include <algorithm>

#include "app/command_line.h"

namespace qv {

namespace {

bool has_white_space(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  });
}

BuiltCommandLine refuse(std::string error) {
  BuiltCommandLine b;
  b.error = std::move(error);
  return b;
}

}  // namespace

BuiltCommandLine build_command_line(const GlobalOptions& o) {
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

}  // namespace qv
