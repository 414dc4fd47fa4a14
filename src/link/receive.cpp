#include "link/receive.h"

#include "link/frame.h"
#include "link/stick.h"
#include "platform/clock.h"
#include "serial/serial.h"

namespace qv {

namespace {

bool limit_passed(uint32_t elapsed, uint32_t limit_ms, const ReceiveRules& rules) {
  return rules.limit_test == LimitTest::kMoreThan ? elapsed > limit_ms : elapsed >= limit_ms;
}

// The time until the limit is tested true: one past it for "more than".
uint32_t ms_to_limit(uint32_t elapsed, uint32_t limit_ms, const ReceiveRules& rules) {
  // With limit 500 and elapsed 500, "more than" leaves 1 ms and "at least" leaves 0.
  const uint32_t end = rules.limit_test == LimitTest::kMoreThan ? limit_ms + 1 : limit_ms;
  return elapsed >= end ? 0 : end - elapsed;
}

void dump_read(const Stick& stick, const ReceiveRules& rules, int count) {
  if (!rules.dump) return;
  const auto n = static_cast<unsigned>(count);
  if (rules.heading.tagged()) {
    rfw_dump(stick.rx_raw.data(), n, rules.heading.format(), rules.heading_tag, n);
  } else {
    rfw_dump(stick.rx_raw.data(), n, rules.heading.format(), n);
  }
}

}  // namespace

ReadOutcome rfw_receive_read(Stick& stick, const ReceiveRules& rules, const FrameCheck& check) {
  ReadOutcome out;
  out.count = rfw_read(stick, stick.rx_raw.data(), kRxRawSize);
  if (out.count <= 0) return out;
  dump_read(stick, rules, out.count);
  const uint8_t* cursor = stick.rx_raw.data();
  auto remaining = static_cast<uint16_t>(out.count);
  while (const uint16_t plen = rfw_parse(stick, &cursor, &remaining)) {
    const std::optional<int> decision = check(plen);
    if (!decision) continue;
    if (rules.rest == ReadRest::kDrop) {
      out.decision = decision;
      return out;
    }
    // A success can still be replaced, a failure cannot: 0 then 49 gives 49, and 49 then 0 stays
    // 49.
    if (!out.decision || *out.decision == kOk) out.decision = decision;
  }
  return out;
}

uint32_t rfw_reply_slack_ms(const Stick& stick) { return ghw_serial_round_trip_ms(stick.port); }

int rfw_receive(Stick& stick, const ReceiveRules& rules, const FrameCheck& check) {
  uint32_t& tick_base = stick.link_context.tick_base;
  const uint32_t limit_ms = rules.limit_ms + rfw_reply_slack_ms(stick);
  tick_base = tick_now();
  for (;;) {
    if (rules.each_poll) rules.each_poll();
    const ReadOutcome read = rfw_receive_read(stick, rules, check);
    if (read.count < 0) return kReadFailed;
    if (read.decision) return *read.decision;
    if (rules.keep_responsive) stick.observer->keep_responsive();
    const uint32_t elapsed = ms_since(tick_base);
    if (limit_passed(elapsed, limit_ms, rules)) return rules.on_limit;
    const uint32_t left = ms_to_limit(elapsed, limit_ms, rules);
    if (rules.pacing != Pacing::kIdleToLimit) {
      const uint32_t pause = rules.pacing == Pacing::kPoll10ms ? 10 : 5;
      rfw_idle(stick, left > pause ? pause : left);
    } else {
      // A window ends with its limit: nothing is read after it.
      rfw_idle(stick, left);
      if (limit_passed(ms_since(tick_base), limit_ms, rules)) return rules.on_limit;
    }
  }
}

}  // namespace qv
