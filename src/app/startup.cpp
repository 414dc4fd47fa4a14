#include "app/startup.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/command_line.h"
#include "app/persisted_settings.h"
#include "app/ui.h"
#include "link/stick.h"
#include "serial/port_table.h"
#include "serial/serial.h"

namespace qv {

namespace {

void error_box(const std::string& text) {
  ui().message_box(text, "ERROR", BoxIcon::None, BoxButtons::Ok);
}

// Skips leading white space like strtol() before taking the number a stored text begins with.
std::optional<LeadingInteger> stored_integer(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = *text;
  while (!t.empty() && is_white_space(t.front())) t.remove_prefix(1);
  return leading_integer(t);
}

bool is_stick_candidate(const PortEntry& e) {
  return e.seen_count != 0 && device_is_stick(e.device);
}

// Searches the present serial devices for the stick. Fills the result's port name, or tells
// the user why there is none and returns false.
bool find_stick_port(StartupResult& r, const StartupDeps& deps) {
  std::vector<std::string> candidates;
  {
    // Freed through the dependencies on every way out of this block.
    const std::unique_ptr<PortTable, std::function<void(PortTable*)>> table(
        deps.create_port_table(kPortTableCapacity), deps.free_port_table);
    if (!table) {
      error_box("Error looking for VUzeviz\n");
      return false;
    }
    for (const PortEntry& e : table->entries)
      if (is_stick_candidate(e)) candidates.push_back(e.device.path);
  }
  // The stick the udev rule named (/dev/qorvemo-stick) comes first; the rest keep their order.
  std::stable_partition(candidates.begin(), candidates.end(), [](const std::string& path) {
    return path.ends_with(std::string("/") + kStickLinkName);
  });

  if (candidates.empty()) {
    error_box("VUzeviz not found\n");
    return false;
  }
  r.StickPortName = candidates.front().substr(0, kMaxPortNameLength);
  r.PortAutoDetected = true;
  if (candidates.size() > 1) {
    ui().message_box("More than one possible ports:\n\n" + port_list_text(candidates), "Warning",
                     BoxIcon::Warning, BoxButtons::Ok);
  }
  return true;
}

}  // namespace

uint8_t channel_from_stored(const std::optional<std::string>& text) {
  auto n = stored_integer(text);
  return n && n->in_range(0, kMaxChannel) ? static_cast<uint8_t>(n->value) : 0;
}

int32_t pin_from_stored(const std::optional<std::string>& text) {
  auto n = stored_integer(text);
  return n && n->in_range(0, kMaxPin) ? static_cast<int32_t>(n->value) : 0;
}

std::string port_list_text(const std::vector<std::string>& names) {
  static constexpr std::string_view kSeparator = ", ";
  static constexpr std::string_view kMore = "...";
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    const size_t extra = (list.empty() ? 0 : kSeparator.size()) + names[i].size();
    if (list.size() + extra > kMaxPortListLength) {
      const size_t more = (list.empty() ? 0 : kSeparator.size()) + kMore.size();
      if (list.size() + more <= kMaxPortListLength) {
        if (!list.empty()) list += kSeparator;
        list += kMore;
      }
      break;
    }
    if (!list.empty()) list += kSeparator;
    list += names[i];
  }
  return list;
}

StartupResult run_startup(Stick& stick, std::string_view command_line, const StartupDeps& deps) {
  StartupResult r;
  const CommandLine cl = parse_command_line(command_line);
  r.expert = cl.expert;

  stick.ConfiguratorChannel =
      cl.channel ? *cl.channel : channel_from_stored(deps.read_value(kCfgKeyPath, kCfgRfChannel));
  stick.ConfiguratorPin =
      cl.pin ? *cl.pin : pin_from_stored(deps.read_value(kCfgKeyPath, kCfgPinCode));

  if (cl.port) {
    r.StickPortName = *cl.port;
  } else if (!find_stick_port(r, deps)) {
    return r;
  }

  int error = 0;
  int os_error = 0;
  StickPortHolder port(deps.open_port(r.StickPortName.c_str(), kStickBaud, "N", 1, kStickFlowRtsCts,
                                      &error, &os_error),
                       StickPortCloser{deps.close_port, &stick});
  if (!port || error != 0) {
    port.reset();
    // The box says why when the system told us (no permission, busy, no such port).
    error_box("Error with com " + r.StickPortName +
              serial_open_failure_text(os_error, r.StickPortName));
    return r;
  }
  stick.port = port.get();
  r.port = std::move(port);

  const int code = deps.bring_up(stick);
  if (code != 0) {
    char text[64 + kMaxPortNameLength];
    std::snprintf(text, sizeof text, "Error %d Setting up RF Stick on %s\n", code,
                  r.StickPortName.c_str());
    // Nothing more will use the port: give the device back before the program ends.
    close_stick_port(r);
    error_box(text);
    return r;
  }
  r.ok = true;
  return r;
}

void StickPortCloser::operator()(SerialPort* port) const {
  if (stick && stick->port == port) stick->port = nullptr;
  if (close_port) close_port(port);
}

void close_stick_port(StartupResult& result) { result.port.reset(); }

}  // namespace qv
