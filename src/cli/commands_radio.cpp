// Logging, kill-loggings, the RF channel scan and the configurator's own PIN and channel.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "app/operations.h"
#include "cli/cli_context.h"
#include "cli/json_text.h"
#include "link/stick.h"
#include "sensor/channel.h"
#include "sensor/logging.h"

namespace qv {

// Settles the log file's name before any logging starts: --file wins, otherwise a name is made
// from the local time. The name stays in cx.log_file, where cmd_log picks it up, so this has to
// run first. The result of the file check goes to failure_box and also becomes the exit status.
int prepare_log(const CliContext& cx) {
  cx.log_file = cx.args.file ? *cx.args.file : default_log_file_name(local_time_now());
  const Outcome check = logging_check_file(cx.log_file);
  failure_box(check);
  return exit_code_for(check.code);
}

int cmd_log(const CliContext& cx) {
  const CliTarget target = find_target(cx);
  if (!target.record) return target.status;
  // Logging starts only once a target is resolved; without a record, find_target has already
  // chosen the exit status.
  const int rc =
      command_start_logging(cx.session, *target.record, cx.log_file, cx.args.timestamps);
  if (rc == kOk) {
    print_result(cx,
                 std::to_string(cx.ui.logged_lines()) + " lines recorded in " + cx.log_file + "\n");
  }
  return finish_command(cx, rc);
}

int cmd_kill_loggings(const CliContext& cx) {
  return finish_command(cx, command_kill_loggings(cx.session));
}

int cmd_channel_scan(const CliContext& cx) {
  ChannelScanResult result;
  const int rc = command_channel_scan(cx.session, &result);
  if (rc == kOk && cx.args.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (size_t i = 0; i < result.count; ++i) {
      const ChannelTally& t = result.channels[i];
      // Eight hex digits and the terminating null: 0x1a2b becomes "00001a2b".
      char strongest[9];
      std::snprintf(strongest, sizeof strongest, "%08lx", static_cast<unsigned long>(t.strongest));
      list.push_back({{"channel", t.channel},
                      {"devices", t.replies},
                      {"strongest", strongest},
                      {"rssi", t.rssi}});
    }
    print_result(cx, json_text(list));
  }
  return finish_command(cx, rc);
}

// Without --save the command is never called, and the run still ends with kExitOk. The hint goes
// to stderr, so stdout stays empty.
int cmd_set_configurator_pin(const CliContext& cx) {
  if (!cx.args.save) {
    // The window keeps a new PIN until it closes; this program ends right away.
    cx.ui.finish();
    std::fputs(
        "qorvemo: nothing changed: without --save the PIN would last only for this run "
        "(give --pin N to use a PIN for one command)\n",
        cx.io.err);
    std::fflush(cx.io.err);
    return kExitOk;
  }
  return finish_command(
      cx, command_set_configurator_pin(cx.session, static_cast<int32_t>(cx.args.value), true));
}

// Unlike the PIN, the channel is passed on with or without --save. The value must already fit in
// eight bits, as the cast keeps no more.
int cmd_set_configurator_channel(const CliContext& cx) {
  return finish_command(cx, command_set_configurator_channel(
                                cx.session, static_cast<uint8_t>(cx.args.value), cx.args.save));
}

}  // namespace qv
