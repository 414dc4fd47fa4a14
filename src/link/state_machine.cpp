// The bring-up state machine.
//
// A normal bring-up runs 0 (start), 1 (quiet line), 2 (hello), 6 (serial), 7 (firmware), the
// twelve parameter checks 8, 10, ..., 30 (each followed by its write state 9, 11, ..., 31 only
// when the stick's value differs), 32 (evaluate). If anything was written the stick is reset:
// 3 (reset), 4 (pause), 5 (wait for the restart announcement, which zeroes the context), and
// the same sequence runs again, now ending 32, 33 (ready). Every error resets the stick.
#include "link/state_machine.h"

#include <array>

#include "link/frame.h"
#include "link/link.h"
#include "link/receive.h"
#include "link/reply.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "serial/serial.h"

namespace qv {

uint8_t last_printed_state = 0;

namespace {

constexpr uint16_t kReplyLimitMs = 300;
constexpr uint16_t kResetReplyLimitMs = 192;
constexpr uint32_t kQuietMs = 500;
constexpr uint32_t kResetPauseMs = 200;
constexpr uint32_t kRestartLimitMs = 2000;
constexpr uint32_t kStepMs = 20;
constexpr int kMaxExtraSteps = 500;

constexpr uint32_t read_state_of(size_t row) {
  return kStateFirstCheck + 2 * static_cast<uint32_t>(row);
}
constexpr bool is_check_state(uint32_t s) { return s >= kStateFirstCheck && s < kStateEvaluate; }
constexpr size_t row_of(uint32_t s) { return (s - kStateFirstCheck) / 2; }

std::array<uint8_t, 4> required_value(const RequiredParam& p) {
  std::array<uint8_t, 4> v = p.value;
  if (p.param == kParamChannel) v[0] = stick_channel_index(ConfiguratorChannel);
  if (p.param == kParamOwnSerial) store_le32(v.data(), link_context.stick_serial);
  return v;
}

void handle_error(int code) {
  trace("ERR %u in State %d,W%d\n\n", static_cast<unsigned>(code),
        static_cast<int>(link_context.state), static_cast<int>(link_context.awaiting_reply));
  link_context.awaiting_reply = 0;
  link_context.state = kStateReset;
}

// Sends a command, awaiting its reply, and turns a write failure into an error of
// the step.
void send(const StickCommand& cmd, uint32_t next) {
  const int rc = rfw_send_raw(cmd.bytes.data(), cmd.length, kReplyLimitMs, cmd.reply_type(), next);
  if (rc != 0) handle_error(rc);
}

void send_read_param(uint8_t param, uint32_t next) {
  send(stick_command(kCmdReadParam, {param}), next);
}

void send_write_param(const RequiredParam& p, uint32_t next) {
  const std::array<uint8_t, 4> v = required_value(p);
  StickCommand cmd = stick_command(kCmdWriteParam, {p.param});
  for (size_t i = 0; i < p.size; ++i) cmd.bytes[cmd.length++] = v[i];
  cmd.bytes[2] = static_cast<uint8_t>(1 + p.size);
  send(cmd, next);
}

// A parameter read came back: go past the write when the value is as required.
void judge_param(size_t row, const uint8_t* data) {
  const RequiredParam& p = kRequiredParams[row];
  const std::array<uint8_t, 4> want = required_value(p);
  bool equal = true;
  for (size_t i = 0; i < p.compared; ++i) equal = equal && data[i] == want[i];
  if (equal) {
    link_context.state = link_context.next_state;
  } else {
    link_context.state = link_context.state + 1;
    ++link_context.config_changes;
  }
}

// Applies the rule of the current state to an awaited frame. True when it was accepted.
bool accept_reply(uint16_t plen) {
  LinkContext& l = link_context;
  const uint8_t status = l.rx_frame[kRxStatus];
  const uint8_t* data = &l.rx_frame[kRxData];
  const uint32_t s = l.state;
  if (s == kStateHello) {
    // The hello reply has no data and is not length-checked: a reply without a body is judged
    // by the byte an earlier frame left at rx_frame[3], taken when it is 0, ignored otherwise.
    if (status != 0) return false;
    l.state = l.next_state;
  } else if (s == kStateReadSerial) {
    if (status != 0 || plen < 9) return false;
    l.stick_serial = load_le32(data);
    trace("\tSerial %x\n", l.stick_serial);
    l.state = l.next_state;
  } else if (s == kStateReadFirmware) {
    if (status != 0 || plen < 8) return false;
    l.stick_firmware = load_le24(data);
    trace("\tFirmware %x\n", l.stick_firmware);
    l.state = l.next_state;
  } else if (is_check_state(s) && s % 2 == 0) {
    const RequiredParam& p = kRequiredParams[row_of(s)];
    if (status != 0 || plen < 5u + p.compared) return false;
    judge_param(row_of(s), data);
  } else {
    if (status != 0 || plen < kStatusPlen) return false;
    l.state = l.next_state;
  }
  l.awaiting_reply = 0;
  return true;
}

void step_awaiting() {
  LinkContext& l = link_context;
  const ReadOutcome read =
      rfw_receive_read({.heading = "RFWrx %u: "}, [&](uint16_t plen) -> std::optional<int> {
        if (l.rx_frame[kRxType] != l.reply_type) {
          rfw_dump(l.rx_frame.data(), plen - 1u, "RFW RXunasked %u: ", static_cast<unsigned>(plen));
          return std::nullopt;
        }
        if (accept_reply(plen)) return kOk;  // the rest of this read is dropped
        return std::nullopt;
      });
  if (read.count < 0) {
    trace("\n\n*** RFW RXERR %u\n", static_cast<unsigned>(kReadFailed));
    handle_error(kReadFailed);
    return;
  }
  if (read.decision) return;
  if (l.reply_timeout_ms != 0 && ms_since(l.tick_base) > l.reply_timeout_ms) {
    trace("\n\n*** RFW RXtimeout %u\n", static_cast<unsigned>(l.reply_timeout_ms));
    handle_error(kStepTimeout);
  }
}

void step_quiet_line() {
  const int n = rfw_read(rx_raw.data(), kRxRawSize);
  if (n > 0) link_context.tick_base = tick_now();
  if (ms_since(link_context.tick_base) >= kQuietMs) link_context.state = kStateHello;
}

// State 5: the stick announces its restart with a 0x73 frame, status 0. Everything waiting is
// read now; the announcement zeroes the context and drops the rest of its read.
void step_restart_wait() {
  bool restarted = false;
  const ReceiveRules rules{.heading = "Reset RX %u: "};
  for (;;) {
    const ReadOutcome read = rfw_receive_read(rules, [&](uint16_t plen) -> std::optional<int> {
      const uint8_t type = link_context.rx_frame[kRxType];
      trace("Reset PLEN %u RX %02x\n", static_cast<unsigned>(plen), type);
      if (type != kTypeCommandMode || plen < kStatusPlen || link_context.rx_frame[kRxStatus] != 0)
        return std::nullopt;
      link_context_reset();
      ghw_serial_purge(stick_port);
      last_printed_state = 255;
      restarted = true;
      return kOk;
    });
    if (read.count <= 0) break;
  }
  if (restarted || link_context.state == kStateStart) return;
  if (ms_since(link_context.tick_base) >= kRestartLimitMs) handle_error(kNoRestart);
}

// Returns 1 in the ready state.
int step_acting() {
  LinkContext& l = link_context;
  if (l.state != last_printed_state) {
    trace("RFWstate %u -> %u\n", static_cast<unsigned>(last_printed_state),
          static_cast<unsigned>(l.state));
    last_printed_state = static_cast<uint8_t>(l.state);
  }
  const uint32_t s = l.state;
  switch (s) {
    case kStateStart:
      l.tick_base = tick_now();
      l.state = kStateQuiet;
      return 0;
    case kStateQuiet:
      step_quiet_line();
      return 0;
    case kStateHello:
      send(stick_command(kCmdHello), kStateReadSerial);
      return 0;
    case kStateReset: {
      const StickCommand reset = stick_command(kCmdReset);
      const int rc = rfw_send_raw(reset.bytes.data(), reset.length, kResetReplyLimitMs,
                                  reset.reply_type(), kStateResetPause);
      l.tick_base = tick_now();
      l.state = kStateResetPause;
      if (rc != 0) handle_error(rc);
      return 0;
    }
    case kStateResetPause:
      if (ms_since(l.tick_base) >= kResetPauseMs) {
        l.tick_base = tick_now();
        l.state = kStateRestartWait;
      }
      return 0;
    case kStateRestartWait:
      step_restart_wait();
      return 0;
    case kStateReadSerial:
      send_read_param(kParamSerial, kStateReadFirmware);
      return 0;
    case kStateReadFirmware:
      send_read_param(kParamFirmware, kStateFirstCheck);
      return 0;
    case kStateEvaluate:
      if (l.config_changes != 0) {
        trace("RFreset due to %d config changes\n", static_cast<int>(l.config_changes));
        l.state = kStateReset;
      } else {
        l.state = kStateReady;
      }
      return 0;
    case kStateReady:
      return 1;
    default:
      break;
  }
  if (is_check_state(s)) {
    const size_t row = row_of(s);
    const uint32_t next_row_state = read_state_of(row + 1);  // 32 after the last row
    if (s % 2 == 0) {
      send_read_param(kRequiredParams[row].param, next_row_state);
    } else {
      send_write_param(kRequiredParams[row], next_row_state);
    }
    return 0;
  }
  handle_error(kUnknownState);
  return 0;
}

}  // namespace

int rfw_send_raw(const uint8_t* bytes, uint16_t length, uint16_t timeout_ms, uint8_t reply_type,
                 uint32_t next_state) {
  // the count shown includes the check byte, which is not dumped
  rfw_dump(bytes, length, "RFWtx %u: ", static_cast<unsigned>(length + 1u));
  ghw_serial_purge(stick_port);
  rfw_parse_drop_partial();
  uint32_t written = 0;
  if (!ghw_serial_write(stick_port, bytes, length, &written) || written < length) {
    return rfw_write_failure(kCommandNotWritten);
  }
  uint8_t check = rfw_xor(bytes, length);
  if (!ghw_serial_write(stick_port, &check, 1, &written) || written == 0)
    return rfw_write_failure(kCheckNotWritten);
  LinkContext& l = link_context;
  l.next_state = next_state;
  l.reply_timeout_ms = timeout_ms;
  if (timeout_ms != 0) {
    l.awaiting_reply = 1;
    l.tick_base = tick_now();
    l.reply_type = reply_type;
  }
  return kOk;
}

int rfw_step() {
  if (link_context.awaiting_reply) {
    step_awaiting();
    return 0;
  }
  return step_acting();
}

int rfw_start() {
  link_context_reset();
  if (rfw_step()) return kOk;
  for (int i = 0; i < kMaxExtraSteps; ++i) {
    sleep_ms(kStepMs);
    if (rfw_step()) return kOk;
  }
  return kNotReady;
}

int rfw_bring_up() {
  if (rfw_start() == kOk) return kOk;
  // A run that was killed while the stick relayed (logging, kill-loggings) leaves the stick
  // transparent: it answers no command then, and only the escape brings it back.
  trace("RFW not ready: leaving transparent mode\n");
  if (rfw_leave_transparent() != kOk) return kNotReady;
  return rfw_start();
}

}  // namespace qv
