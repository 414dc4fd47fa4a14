// The one receive loop of the link. Every wait for a reply and every collection window after
// a request runs it:
//
//   tick_base = now
//   loop:  read what has arrived (at most 100 bytes, never waits)
//          dump the read with the wait's heading (when it brought bytes)
//          parse every complete frame and hand it to the wait's check
//          a decision ends the wait; a failed port ends it with kReadFailed
//          test the limit against tick_base; pause
//
// An operation keeps only its check (which frame it takes, what a frame means) and its trace
// texts. A check looks at the frame just parsed in the stick's link_context.rx_frame, given its
// PLEN, and answers std::nullopt (nothing decided, go on) or a result code (0 or a failure).
// The loop reads the stick's port into its rx_raw and keeps tick_base in its LinkContext.
//
// Within one read, ReadRest says what happens after the first decision:
//   kDrop     the wait ends at once; the bytes of the read after that frame are dropped;
//   kExamine  the other frames of the read are still parsed and checked, and a failure wins
//             over an acceptance in the same read (a denial after an acknowledgement is still a
//             denial); the first failure stands.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "link/result_codes.h"
#include "link/stick.h"

namespace qv {

// The heading of the dump of each read that brought bytes: a printf format whose last
// conversion is the byte count as %u, optionally after one tag byte as %02x (the awaited type
// in "Wfor%02x RX %u: "). Checked when compiled: any other format does not build.
class RxHeading {
 public:
  consteval RxHeading(const char* format) : format_(format), tagged_(takes_tag(format)) {}
  const char* format() const { return format_; }
  bool tagged() const { return tagged_; }

 private:
  static consteval bool takes_tag(const char* f) {
    int tags = 0;
    int counts = 0;
    for (const char* p = f; *p; ++p) {
      if (*p != '%') continue;
      if (p[1] == '%') {
        ++p;
      } else if (p[1] == '0' && p[2] == '2' && p[3] == 'x' && counts == 0 && tags == 0) {
        ++tags;
        p += 3;
      } else if (p[1] == 'u' && counts == 0) {
        ++counts;
        ++p;
      } else {
        throw "a receive heading takes an optional %02x tag, then the byte count as %u";
      }
    }
    if (counts != 1) throw "a receive heading must show the byte count as %u";
    return tags == 1;
  }

  const char* format_;
  bool tagged_;
};

// How the limit is tested: the waits end when more than limit_ms have passed, a few steps of
// the stick's own timing when at least limit_ms have passed.
enum class LimitTest : uint8_t { kMoreThan, kAtLeast };
enum class ReadRest : uint8_t { kDrop, kExamine };
// How the loop pauses between reads. kPoll10ms: the acknowledgement waits' 10 ms pause (cut
// short at the limit); kPoll5ms: the firmware blocks' 5 ms. kIdleToLimit: the collection
// windows idle until input arrives or the limit falls. Each returns the moment bytes arrive.
enum class Pacing : uint8_t { kPoll10ms, kPoll5ms, kIdleToLimit };

struct ReceiveRules {
  RxHeading heading;
  uint8_t heading_tag = 0;  // for a heading with a %02x tag
  bool dump = true;         // false while DumpSuppressMask silences this dump
  ReadRest rest = ReadRest::kDrop;
  uint32_t limit_ms = 0;
  LimitTest limit_test = LimitTest::kMoreThan;
  Pacing pacing = Pacing::kPoll10ms;
  int on_limit = kNoReply;       // the result when the limit passed without a decision
  bool keep_responsive = false;  // let the stick's Observer look into its queue after every read
  // Called before every read of rfw_receive: for a wait whose state a check builds up anew in
  // each poll (a firmware block's last error starts each poll at -1). Default: nothing.
  std::function<void()> each_poll{};
};

using FrameCheck = std::function<std::optional<int>(uint16_t plen)>;

// What one read brought: the byte count (or -kReadFailed) and what the check decided.
struct ReadOutcome {
  int count = 0;
  std::optional<int> decision;
};

// One read of the loop, without its limit and pause: for the bring-up state machine, which
// reads once per step and keeps its own limits.
ReadOutcome rfw_receive_read(Stick& stick, const ReceiveRules& rules, const FrameCheck& check);

// What every reply window of the link adds to its limit: the round trip the stick's port
// reports beyond a local stick's (ghw_serial_round_trip_ms). 0 for a tty, so the local timings
// stay exactly as they are; a network port widens each window by its measured round trip, as
// every answer comes that much later. Only the waiting grows: the bytes sent, and the pauses
// between them, are the same.
uint32_t rfw_reply_slack_ms(const Stick& stick);

// The whole loop: sets tick_base and returns the decision, kReadFailed when the port failed,
// or rules.on_limit when the limit (rules.limit_ms plus rfw_reply_slack_ms) passed first.
[[nodiscard]] int rfw_receive(Stick& stick, const ReceiveRules& rules, const FrameCheck& check);

}  // namespace qv
