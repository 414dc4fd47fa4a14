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
#include "link/receive.h"
#include "link/reply.h"
#include "link/stick.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "serial/serial.h"

namespace qv {

namespace {

constexpr uint16_t kReplyLimitMs = 300;
constexpr uint16_t kResetReplyLimitMs = 192;
constexpr uint32_t kQuietMs = 500;
constexpr uint32_t kResetPauseMs = 200;
constexpr uint32_t kRestartLimitMs = 2000;
constexpr uint32_t kStepMs = 20;
constexpr int kMaxExtraSteps = 500;
// The most exchanges one bring-up makes: hello, serial and firmware, each parameter read and
// written, in both passes (before and after the reset), and the reset itself.
constexpr int kMaxBringUpExchanges = 2 * (3 + 2 * static_cast<int>(kRequiredParams.size())) + 1;

// The steps the bring-up may take: a stick behind a slower port (rfw_reply_slack_ms) answers
// each exchange that much later, so the budget grows by those steps for every exchange. 500
// for a local stick.
int bring_up_step_budget(const Stick& stick) {
  const uint32_t slack = rfw_reply_slack_ms(stick);
  const int per_exchange = static_cast<int>((slack + kStepMs - 1) / kStepMs);
  return kMaxExtraSteps + per_exchange * kMaxBringUpExchanges;
}

constexpr uint32_t read_state_of(size_t row) {
  return kStateFirstCheck + 2 * static_cast<uint32_t>(row);
}
constexpr bool is_check_state(uint32_t s) { return s >= kStateFirstCheck && s < kStateEvaluate; }
constexpr size_t row_of(uint32_t s) { return (s - kStateFirstCheck) / 2; }

std::array<uint8_t, 4> required_value(const Stick& stick, const RequiredParam& p) {
  std::array<uint8_t, 4> v = p.value;
  if (p.param == kParamChannel) v[0] = stick_channel_index(stick.ConfiguratorChannel);
  if (p.param == kParamOwnSerial) store_le32(v.data(), stick.link_context.stick_serial);
  return v;
}

void handle_error(Stick& stick, int code) {
  LinkContext& l = stick.link_context;
  trace("ERR %u in State %d,W%d\n\n", static_cast<unsigned>(code), static_cast<int>(l.state),
        static_cast<int>(l.awaiting_reply));
  l.awaiting_reply = 0;
  l.state = kStateReset;
}

// Sends a command, awaiting its reply, and turns a write failure into an error of
// the step.
void send(Stick& stick, const StickCommand& cmd, uint32_t next) {
  const int rc =
      rfw_send_raw(stick, cmd.bytes.data(), cmd.length, kReplyLimitMs, cmd.reply_type(), next);
  if (rc != 0) handle_error(stick, rc);
}

void send_read_param(Stick& stick, uint8_t param, uint32_t next) {
  send(stick, stick_command(kCmdReadParam, {param}), next);
}

void send_write_param(Stick& stick, const RequiredParam& p, uint32_t next) {
  const std::array<uint8_t, 4> v = required_value(stick, p);
  StickCommand cmd = stick_command(kCmdWriteParam, {p.param});
  for (size_t i = 0; i < p.size; ++i) cmd.bytes[cmd.length++] = v[i];
  cmd.bytes[2] = static_cast<uint8_t>(1 + p.size);
  send(stick, cmd, next);
}

// A parameter read came back: go past the write when the value is as required.
void judge_param(Stick& stick, size_t row, const uint8_t* data) {
  LinkContext& l = stick.link_context;
  const RequiredParam& p = kRequiredParams[row];
  const std::array<uint8_t, 4> want = required_value(stick, p);
  bool equal = true;
  for (size_t i = 0; i < p.compared; ++i) equal = equal && data[i] == want[i];
  if (equal) {
    l.state = l.next_state;
  } else {
    l.state = l.state + 1;
    ++l.config_changes;
  }
}

// Applies the rule of the current state to an awaited frame. True when it was accepted.
bool accept_reply(Stick& stick, uint16_t plen) {
  LinkContext& l = stick.link_context;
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
    judge_param(stick, row_of(s), data);
  } else {
    if (status != 0 || plen < kStatusPlen) return false;
    l.state = l.next_state;
  }
  l.awaiting_reply = 0;
  return true;
}

void step_awaiting(Stick& stick) {
  LinkContext& l = stick.link_context;
  const ReadOutcome read =
      rfw_receive_read(stick, {.heading = "RFWrx %u: "}, [&](uint16_t plen) -> std::optional<int> {
        if (l.rx_frame[kRxType] != l.reply_type) {
          rfw_dump(l.rx_frame.data(), plen - 1u, "RFW RXunasked %u: ", static_cast<unsigned>(plen));
          return std::nullopt;
        }
        if (accept_reply(stick, plen)) return kOk;  // the rest of this read is dropped
        return std::nullopt;
      });
  if (read.count < 0) {
    trace("\n\n*** RFW RXERR %u\n", static_cast<unsigned>(kReadFailed));
    handle_error(stick, kReadFailed);
    return;
  }
  if (read.decision) return;
  if (l.reply_timeout_ms != 0 &&
      ms_since(l.tick_base) > l.reply_timeout_ms + rfw_reply_slack_ms(stick)) {
    trace("\n\n*** RFW RXtimeout %u\n", static_cast<unsigned>(l.reply_timeout_ms));
    handle_error(stick, kStepTimeout);
  }
}

void step_quiet_line(Stick& stick) {
  LinkContext& l = stick.link_context;
  const int n = rfw_read(stick, stick.rx_raw.data(), kRxRawSize);
  if (n > 0) l.tick_base = tick_now();
  if (ms_since(l.tick_base) >= kQuietMs) l.state = kStateHello;
}

// State 5: the stick announces its restart with a 0x73 frame, status 0. Everything waiting is
// read now; the announcement zeroes the context and drops the rest of its read.
void step_restart_wait(Stick& stick) {
  LinkContext& l = stick.link_context;
  bool restarted = false;
  const ReceiveRules rules{.heading = "Reset RX %u: "};
  for (;;) {
    const ReadOutcome read =
        rfw_receive_read(stick, rules, [&](uint16_t plen) -> std::optional<int> {
          const uint8_t type = l.rx_frame[kRxType];
          trace("Reset PLEN %u RX %02x\n", static_cast<unsigned>(plen), type);
          if (type != kTypeCommandMode || plen < kStatusPlen || l.rx_frame[kRxStatus] != 0)
            return std::nullopt;
          link_context_reset(stick);
          ghw_serial_purge(stick.port);
          stick.last_printed_state = 255;
          restarted = true;
          return kOk;
        });
    if (read.count <= 0) break;
  }
  if (restarted || l.state == kStateStart) return;
  if (ms_since(l.tick_base) >= kRestartLimitMs + rfw_reply_slack_ms(stick)) {
    handle_error(stick, kNoRestart);
  }
}

// Returns 1 in the ready state.
int step_acting(Stick& stick) {
  LinkContext& l = stick.link_context;
  if (l.state != stick.last_printed_state) {
    trace("RFWstate %u -> %u\n", static_cast<unsigned>(stick.last_printed_state),
          static_cast<unsigned>(l.state));
    stick.last_printed_state = static_cast<uint8_t>(l.state);
  }
  const uint32_t s = l.state;
  switch (s) {
    case kStateStart:
      l.tick_base = tick_now();
      l.state = kStateQuiet;
      return 0;
    case kStateQuiet:
      step_quiet_line(stick);
      return 0;
    case kStateHello:
      send(stick, stick_command(kCmdHello), kStateReadSerial);
      return 0;
    case kStateReset: {
      const StickCommand reset = stick_command(kCmdReset);
      const int rc = rfw_send_raw(stick, reset.bytes.data(), reset.length, kResetReplyLimitMs,
                                  reset.reply_type(), kStateResetPause);
      l.tick_base = tick_now();
      l.state = kStateResetPause;
      if (rc != 0) handle_error(stick, rc);
      return 0;
    }
    case kStateResetPause:
      if (ms_since(l.tick_base) >= kResetPauseMs) {
        l.tick_base = tick_now();
        l.state = kStateRestartWait;
      }
      return 0;
    case kStateRestartWait:
      step_restart_wait(stick);
      return 0;
    case kStateReadSerial:
      send_read_param(stick, kParamSerial, kStateReadFirmware);
      return 0;
    case kStateReadFirmware:
      send_read_param(stick, kParamFirmware, kStateFirstCheck);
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
      send_read_param(stick, kRequiredParams[row].param, next_row_state);
    } else {
      send_write_param(stick, kRequiredParams[row], next_row_state);
    }
    return 0;
  }
  handle_error(stick, kUnknownState);
  return 0;
}

}  // namespace

int rfw_send_raw(Stick& stick, const uint8_t* bytes, uint16_t length, uint16_t timeout_ms,
                 uint8_t reply_type, uint32_t next_state) {
  // the count shown includes the check byte, which is not dumped
  rfw_dump(bytes, length, "RFWtx %u: ", static_cast<unsigned>(length + 1u));
  ghw_serial_purge(stick.port);
  rfw_parse_drop_partial(stick);
  uint32_t written = 0;
  if (!ghw_serial_write(stick.port, bytes, length, &written) || written < length) {
    return rfw_write_failure(stick, kCommandNotWritten);
  }
  uint8_t check = rfw_xor(bytes, length);
  if (!ghw_serial_write(stick.port, &check, 1, &written) || written == 0)
    return rfw_write_failure(stick, kCheckNotWritten);
  LinkContext& l = stick.link_context;
  l.next_state = next_state;
  l.reply_timeout_ms = timeout_ms;
  if (timeout_ms != 0) {
    l.awaiting_reply = 1;
    l.tick_base = tick_now();
    l.reply_type = reply_type;
  }
  return kOk;
}

int rfw_step(Stick& stick) {
  if (stick.link_context.awaiting_reply) {
    step_awaiting(stick);
    return 0;
  }
  return step_acting(stick);
}

int rfw_start(Stick& stick) {
  link_context_reset(stick);
  if (rfw_step(stick)) return kOk;
  const int budget = bring_up_step_budget(stick);
  for (int i = 0; i < budget; ++i) {
    sleep_ms(kStepMs);
    if (rfw_step(stick)) return kOk;
  }
  return kNotReady;
}

int rfw_bring_up(Stick& stick) {
  if (rfw_start(stick) == kOk) return kOk;
  // A run that was killed while the stick relayed (logging, kill-loggings) leaves the stick
  // transparent: it answers no command then, and only the escape brings it back.
  trace("RFW not ready: leaving transparent mode\n");
  if (rfw_leave_transparent(stick) != kOk) return kNotReady;
  return rfw_start(stick);
}

}  // namespace qv
