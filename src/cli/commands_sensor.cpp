// The stick's identity, the sensor scan and the commands to one sensor (or to all of them).
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "app/main_window_state.h"
#include "app/operations.h"
#include "app/persisted_settings.h"
#include "cli/cli_context.h"
#include "cli/json_text.h"
#include "link/stick.h"
#include "sensor/device_list.h"

namespace qv {

// Yields either a record with kExitOk or no record with the exit status to return, so callers test
// the record and hand the status on unchanged. --address must be present: it is dereferenced
// without a test.
CliTarget find_target(const CliContext& cx) {
  const uint32_t address = *cx.args.address;
  // No radio traffic here: the record carries the address alone, and its other members keep their
  // initial values instead of anything the sensor reported.
  if (cx.args.no_scan) {
    DeviceRecord given;
    given.address = address;
    return {given, kExitOk};
  }
  // A scan that fails and a scan that runs but does not hear the sensor end differently: the first
  // gives the command's own status, the second kExitNotFound with a message naming the channel
  // searched.
  if (const int rc = command_scan(cx.session)) return {std::nullopt, exit_code_for(rc)};
  const DeviceList& list = cx.session.device_list;
  if (const DeviceRecord* found = device_list_find(list, address)) return {*found, kExitOk};
  cx.ui.finish();
  std::fprintf(cx.io.err,
               "qorvemo: sensor %s was not found by the scan on RF channel %u (%zu sensor%s "
               "found); check the address and the channel, or use --no-scan\n",
               hex_address(address).c_str(),
               static_cast<unsigned>(cx.session.stick.ConfiguratorChannel), list.count,
               list.count == 1 ? "" : "s");
  std::fflush(cx.io.err);
  return {std::nullopt, kExitNotFound};
}

// Ends the ui's own output before the text is written, so the two do not mix. RunDisplay prints
// through here again and again during one run, so finish() has to bear being called repeatedly.
void print_result(const CliContext& cx, const std::string& text) {
  cx.ui.finish();
  cx.out.write(text);
}

// Turns a command's result into the exit status. Only kNotReady gets a message here, because the
// user needs to know which store refused the configurator's value.
int finish_command(const CliContext& cx, int result) {
  if (result == kNotReady) {
    cx.ui.finish();
    std::fprintf(cx.io.err, "qorvemo: the configurator's value could not be stored in %s\n",
                 cfg_store_location(kCfgKeyPath).c_str());
    std::fflush(cx.io.err);
  }
  return exit_code_for(result);
}

int cmd_info(const CliContext& cx) {
  const Stick& stick = cx.session.stick;
  const LinkContext& l = stick.link_context;
  const std::string identity = stick_identity_text(l.stick_serial, l.stick_firmware);
  if (cx.args.json) {
    char firmware[16];
    const uint32_t fw = l.stick_firmware;
    // The version is packed one byte per number, highest first: 0x010203 prints as "1.2.3". Bits
    // above the 24th are ignored, and the longest text, "255.255.255", fits the buffer.
    std::snprintf(firmware, sizeof firmware, "%u.%u.%u", (fw >> 16) & 0xFFu, (fw >> 8) & 0xFFu,
                  fw & 0xFFu);
    char serial[12];
    std::snprintf(serial, sizeof serial, "%lx", static_cast<unsigned long>(l.stick_serial));
    // The PIN itself is not printed, only whether one other than 0 is set.
    const nlohmann::ordered_json j = {{"serial", serial},
                                      {"firmware", firmware},
                                      {"channel", stick.ConfiguratorChannel},
                                      {"pin", stick.ConfiguratorPin != 0}};
    print_result(cx, json_text(j));
  } else {
    print_result(cx, identity + "\n");
  }
  return kExitOk;
}

namespace {

// The list holds kDeviceListCapacity sensors: the scan keeps the strongest, so more sensors
// may be in range than it shows.
bool list_full(const DeviceList& device_list) { return device_list.count >= kDeviceListCapacity; }

// Told on stderr after the list, so a script reading stdout gets the same document whether or not
// the list is full.
void tell_list_full(const CliContext& cx) {
  cx.ui.finish();
  std::fprintf(cx.io.err,
               "qorvemo: the list is full (%zu sensors, the strongest heard); more sensors may be "
               "in range\n",
               kDeviceListCapacity);
  std::fflush(cx.io.err);
}

std::string scan_json(const DeviceList& device_list) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (size_t i = 0; i < device_list.count; ++i) {
    const DeviceRecord& r = device_list.records[i];
    list.push_back({{"address", hex_address(r.address)},
                    {"firmware", r.firmware_version.data()},
                    {"rf", r.rf_version.data()},
                    {"rssi", r.rssi},
                    {"bootloader", r.in_bootloader != 0}});
  }
  // A bare array, as scripts read it; a full list is told on stderr.
  return json_text(list);
}

// Each row's widths repeat the spacing of the header text: firmware and RF take 20 characters plus
// two blanks, the 22 the header gives them. Change both together.
std::string scan_table(const DeviceList& device_list) {
  std::string table = "ADDRESS   FIRMWARE              RF                    RSSI  BOOTLOADER\n";
  for (size_t i = 0; i < device_list.count; ++i) {
    const DeviceRecord& r = device_list.records[i];
    char line[128];
    std::snprintf(line, sizeof line, "%s  %-20s  %-20s  %4u  %s\n", hex_address(r.address).c_str(),
                  r.firmware_version.data(), r.rf_version.data(), static_cast<unsigned>(r.rssi),
                  r.in_bootloader ? "yes" : "no");
    table += line;
  }
  return table;
}

}  // namespace

int cmd_scan(const CliContext& cx) {
  const int rc = command_scan(cx.session);
  if (rc != kOk) return exit_code_for(rc);
  const DeviceList& device_list = cx.session.device_list;
  // An empty result is not an error. As text it is told on stderr; with --json the code goes on
  // and prints an empty array, so a script still gets a document to parse.
  if (!cx.args.json && device_list.count == 0) {
    cx.ui.finish();
    std::fprintf(cx.io.err, "No sensors found on RF channel %u\n",
                 static_cast<unsigned>(cx.session.stick.ConfiguratorChannel));
    std::fflush(cx.io.err);
    return kExitOk;
  }
  print_result(cx, cx.args.json ? scan_json(device_list) : scan_table(device_list));
  if (list_full(device_list)) tell_list_full(cx);
  return kExitOk;
}

// With --broadcast no scan is made and a null record stands for all sensors. Otherwise the record
// passed on lives in the local target, so its pointer is good only until this function returns.
int cmd_sensor(const CliContext& cx, const SensorCommand& command) {
  const SensorCommandInput input{cx.args.value, cx.args.configurator};
  if (cx.args.broadcast)
    return finish_command(cx, command_sensor(cx.session, command, nullptr, input));
  const CliTarget target = find_target(cx);
  if (!target.record) return target.status;
  return finish_command(cx, command_sensor(cx.session, command, &*target.record, input));
}

}  // namespace qv
