// Programming a firmware image through the sensor's bootloader.
//
// Bootloader commands go out as sensor commands (addressed or broadcast), the two 32-bit values
// 0: 0x32 switch (status wanted), 0x33 erase (value 2, bytes 0x28 0x10), 0x34 erase state
// (status wanted, addressed only), 0x35 finish (status wanted). The blocks follow with their
// own request and acknowledgement (firmware.h).
#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "firmware/firmware.h"
#include "link/frame.h"
#include "link/receive.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "sensor/command.h"
#include "sensor/device_list.h"
#include "sensor/scan.h"

namespace qv {

namespace {

constexpr uint16_t kBlockRequestLength = 4 + kFirmwareBlockSize;
constexpr uint8_t kBlockAckCode = answer_code_of(kRequestBlock);  // 0x88
constexpr uint16_t kBlockAckPlen = 12;                            // 8 body bytes at least
constexpr uint8_t kStatusBusy = 1;
constexpr uint8_t kStatusFlashError = 5;  // outside the flash, or over bytes not erased
constexpr uint32_t kAttemptLimitMs = 1000;
constexpr uint32_t kBusyPauseMs = 300;
constexpr unsigned kMaxAttempts = 8;
constexpr uint8_t kSuppressAll = 0x07;
constexpr uint8_t kSuppressBlockDump = 0x02;
constexpr uint32_t kSwitchWaitMs = 500;  // four times: the bootloader starts
constexpr int kSwitchWaits = 4;
constexpr uint32_t kErasePollMs = 500;
constexpr int kEraseCountdown = 10;
constexpr int kBroadcastErasedBelow = 4;  // the countdown at which a broadcast erase is done

// What one attempt of a block came to.
enum : int { kBlockAccepted = 0, kBlockBusy = -100, kBlockError = kDenied };

// The block texts: every conversion is %d, filled from n, a, b in that order (a format that
// uses fewer leaves the rest unread).
std::string block_text(const char* format, uint32_t n, int a = 0, int b = 0) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), format, static_cast<int>(n), a, b);
  return text.data();
}

// One attempt's wait. *e is the last error as the retry text shows it, set anew in every poll:
// -1 nothing came in the last poll, -2 an acknowledgement without the echo, 1 busy, else the
// sensor's error number. An acknowledgement with a wrong echo followed by silence is thus
// retried as "(err -1)".
int await_block_ack(Stick& stick, const DeviceRecord* target, uint16_t n, int* e) {
  const bool dump = !(stick.DumpSuppressMask & kSuppressBlockDump);
  const ReceiveRules rules{.heading = "CMDrx %u: ",
                           .dump = dump,
                           .rest = ReadRest::kExamine,
                           .limit_ms = kAttemptLimitMs,
                           .pacing = Pacing::kPoll5ms,
                           .on_limit = kNoAck,
                           .each_poll = [e] { *e = -1; }};
  const auto& f = stick.link_context.rx_frame;
  return rfw_receive(stick, rules, [&](uint16_t plen) -> std::optional<int> {
    if (!target) {
      if (dump) trace("BC : PLEN %u RX %02x\n", static_cast<unsigned>(plen), f[kRxType]);
      if (f[kRxType] == kTypeBroadcastAck) return kBlockAccepted;
      return std::nullopt;
    }
    if (f[kRxType] != kTypeRadio || plen < kBlockAckPlen || f[kRxMessage] != kBlockAckCode ||
        load_le32(&f[kRxSender]) != target->address) {
      return std::nullopt;
    }
    const uint8_t status = f[kRxAckStatus];
    if (status == 0) {
      if (f[kRxAckEcho] == 0x00) return kBlockAccepted;
      *e = -2;
      return std::nullopt;
    }
    *e = status;
    if (status == kStatusBusy) return kBlockBusy;
    stick.observer->step(block_text("Blk %04d Error (err %d) !", n, status));
    return kBlockError;
  });
}

}  // namespace

int firmware_send_block(Stick& stick, const DeviceRecord* target,
                        std::span<const uint8_t, kFirmwareBlockSize> block, uint16_t n,
                        uint32_t* retries, bool* stayed_busy, bool* refused_over_a_copy) {
  uint8_t* payload = stick.tx_buffer.data() + kPayloadOffset;
  payload[0] = target ? kRequestBlock : kRequestBroadcastBlock;
  payload[1] = 0x00;
  store_le16(payload + 2, n);
  std::copy(block.begin(), block.end(), payload + 4);
  const uint32_t* destination = target ? &target->address : nullptr;
  // Every resend carries the same 132 bytes from tx_buffer.
  auto send = [&] { return rfw_send_frame(stick, destination, payload, kBlockRequestLength); };

  if (const int rc = send()) return rc;
  unsigned attempts = 0;
  unsigned busy_in_a_row = 0;
  bool unanswered = false;  // an attempt so far went unanswered: its copy may have landed
  for (;;) {
    int e = -1;
    int rc = await_block_ack(stick, target, n, &e);
    if (rc == kBlockAccepted) return kOk;
    if (rc == kReadFailed) return kReadFailed;
    if (rc == kNoAck) unanswered = true;
    if (rc == kBlockError && e == kStatusFlashError && unanswered && refused_over_a_copy)
      *refused_over_a_copy = true;
    if (rc == kBlockBusy && ++busy_in_a_row < kMaxBusyInARow) {
      stick.observer->step(block_text("Blk %04d busy", n));
      sleep_ms(kBusyPauseMs);
    } else {
      busy_in_a_row = 0;
      if (stayed_busy) *stayed_busy = rc == kBlockBusy;
      if (rc == kBlockBusy) rc = kNoAck;  // the bound was reached: a failed attempt
      if (++attempts == kMaxAttempts) return rc == kBlockError ? kDenied : kNoAck;
      if (retries) ++*retries;
      stick.observer->step(
          block_text("Blk %04d retry %d (err %d)", n, static_cast<int>(attempts), e));
      sleep_ms(30 * attempts * attempts + 300);
      stick.observer->keep_responsive();
    }
    if (const int sent = send()) return sent;
  }
}

namespace {

// Where a scan finds the sensor an addressed update goes to.
enum class Place { kApplication, kBootloader, kMissing };

constexpr int kLocateScans = 3;  // a reply damaged on the line hides the sensor from one scan
// After a finish the sensor restarts, silent, into what its flash holds; an update whose finish
// went unacknowledged waits this long before it looks (with the 2 s the acknowledgement was
// waited for, as long as the confirmation after an update waits).
constexpr uint32_t kFinishRestartMs = 3000;
constexpr uint32_t kPauseStepMs = 500;  // the long waits look into the front end's queue

// The update's steps; each returns 0 or its code and sets the error text.
struct Update {
  Stick& stick;
  const DeviceRecord* target;
  std::string error;
  std::string progress;
  unsigned recoveries = 0;
  DeviceList found{};  // the recovery's scans: never the caller's list

  void tell(std::string_view text) { stick.observer->step(text); }

  int bootloader_command(const SensorCommandCode& command, uint32_t* status) {
    return sensor_command(stick, target, command, status);
  }

  void pause(uint32_t ms) {
    for (uint32_t left = ms; left > 0; left -= std::min(left, kPauseStepMs)) {
      sleep_ms(std::min(left, kPauseStepMs));
      stick.observer->keep_responsive();
    }
  }

  std::string sensor_text(std::string_view what) const {
    return "Sensor " + hex_address(target->address) + " " + std::string(what);
  }

  // A failure of a step sent once that a recovery may get over: nothing came back, so the
  // request may have been lost, or taken and its acknowledgement lost.
  bool lost(int rc) const { return target && rc == kNoAck; }

  static std::string failed(std::string_view step, int rc) {
    return std::string(step) + " failed (" + std::to_string(rc) + ")";
  }

  // Counts a recovery from `failure` and tells it with `action`, the way on; false when none is
  // left, which is told too, so the end of the update shows why it did not recover.
  bool recover(const std::string& failure, std::string_view action) {
    if (recoveries == kFirmwareRecoveries) {
      tell(failure + ", no recovery left (" + std::to_string(recoveries) + " used)");
      return false;
    }
    ++recoveries;
    tell(failure + ", recovery " + std::to_string(recoveries) + " of " +
         std::to_string(kFirmwareRecoveries) + ": " + std::string(action));
    return true;
  }

  // Scans until one finds the target, at most kLocateScans times; each scan that does not is
  // told. A port that failed ends the search: no scan would find anything.
  Place locate() {
    for (int scan = 1; scan <= kLocateScans; ++scan) {
      const int rc = sensor_scan(stick, found);
      const std::string which = std::to_string(scan) + " of " + std::to_string(kLocateScans);
      if (rc != kOk) {
        tell("Scan " + which + " failed (" + std::to_string(rc) + ")");
        if (rc == kReadFailed) break;
        continue;
      }
      if (const DeviceRecord* r = device_list_find(found, target->address))
        return r->in_bootloader ? Place::kBootloader : Place::kApplication;
      tell(sensor_text("not found by scan " + which));
    }
    return Place::kMissing;
  }

  int send_switch() {
    tell("Switch to Bootloader");
    uint32_t status = 0;
    const int rc = bootloader_command(kCommandBootloader, &status);
    if (rc != kOk || status != 0) {
      error =
          "Cannot switch to bootloader (" + std::to_string(rc) + "/" + std::to_string(status) + ")";
      return rc != kOk ? rc : kDenied;
    }
    return kOk;
  }

  // The switch, until the sensor is in its bootloader. A switch the sensor took restarts it
  // into the bootloader, silent for a while, whether its acknowledgement came or not.
  int switch_to_bootloader() {
    if (target && target->in_bootloader) return kOk;
    for (;;) {
      const int rc = send_switch();
      if (rc == kOk) {
        for (int i = 0; i < kSwitchWaits; ++i) sleep_ms(kSwitchWaitMs);
        return kOk;
      }
      if (!lost(rc) || !recover(failed("Switch to Bootloader", rc), "looking for the sensor"))
        return rc;
      pause(kSwitchWaits * kSwitchWaitMs);
      switch (locate()) {
        case Place::kBootloader:
          tell(sensor_text("in its bootloader: the switch was taken"));
          return kOk;
        case Place::kApplication:
          tell(sensor_text("in its application: switching again"));
          break;
        case Place::kMissing:
          tell(sensor_text("not found: the update ends"));
          return rc;
      }
    }
  }

  // One erase and its wait; *step names the exchange that failed.
  int erase_once(const char** step) {
    error.clear();
    progress = "Erase Flash";
    tell(progress);
    *step = "Erase Flash";
    if (const int rc = bootloader_command(kCommandErase, nullptr)) return rc;
    *step = "Erase state";
    for (int countdown = kEraseCountdown;;) {
      sleep_ms(kErasePollMs);
      uint32_t state = 0;
      if (target) {
        if (const int rc = bootloader_command(kCommandEraseState, &state)) {
          error = "Flash erase error!";
          return rc;
        }
      } else {
        state = countdown >= kBroadcastErasedBelow ? 1 : 0;
      }
      progress += '.';
      tell(progress);
      if (state == 0) return kOk;
      stick.observer->keep_responsive();
      if (--countdown < 0) {
        error = "Flash erase failed!";
        return kEraseTimeout;
      }
    }
  }

  // The erase, until the sensor has erased its flash. The sensor is in its bootloader here,
  // where an erase may be repeated at any time.
  int erase() {
    for (;;) {
      const char* step = "";
      const int rc = erase_once(&step);
      if (rc == kOk) return kOk;
      if (!lost(rc) || !recover(failed(step, rc), "erasing again")) return rc;
    }
  }

  // The blocks in order. A block that fails refused over a damaged copy of its own
  // (firmware_send_block) is named in *over_a_copy.
  int send_blocks(const FirmwareImage& image, std::optional<uint32_t>* over_a_copy) {
    stick.DumpSuppressMask = kSuppressAll;
    const uint32_t total = image.block_count();
    std::string text;
    Progress step{.text = {}, .total = total - image.empty_block_count()};
    for (uint32_t n = 0; n < total; ++n) {
      if (image.block_empty(n)) continue;
      text = block_text("Blk %04d of %04d", n, static_cast<int>(total));
      step.text = text;
      stick.observer->progress(step);
      bool stayed_busy = false;
      bool refused_over_a_copy = false;
      if (const int rc =
              firmware_send_block(stick, target, image.block(n), static_cast<uint16_t>(n),
                                  &step.retries, &stayed_busy, &refused_over_a_copy)) {
        if (refused_over_a_copy) *over_a_copy = n;
        error = block_text("Error programming block %d of %d", n, static_cast<int>(total));
        if (stayed_busy)
          error +=
              "\n\nThe sensor stayed busy: it answered every attempt, but took "
              "none.";
        return rc;
      }
      ++step.done;
      sleep_ms(target ? 10 : 15);
      if (n % 16 == 0) stick.observer->keep_responsive();
    }
    stick.observer->progress(
        step);  // all sent: the last block's text stays, the counts are complete
    return kOk;
  }

  int send_finish() {
    uint32_t status = 0;
    const int rc = bootloader_command(kCommandEndProgramming, &status);
    if (rc != kOk || status != 0) {
      error = "Error " + std::to_string(rc) + "/" + std::to_string(status) + " ending programming";
      return rc != kOk ? rc : kDenied;
    }
    return kOk;
  }

  // The finish, until the sensor has taken it. A finish the sensor took restarts it into the
  // image, silent for a while, whether its acknowledgement came or not.
  int finish() {
    tell("all blocks sent, finishing...");
    for (;;) {
      const int rc = send_finish();
      if (rc == kOk) {
        tell("done, restarting...");
        return kOk;
      }
      if (!lost(rc) ||
          !recover(failed("finishing", rc), "waiting for the restart, then looking for the sensor"))
        return rc;
      pause(kFinishRestartMs);
      switch (locate()) {
        case Place::kApplication:
          tell(sensor_text("runs its application: the finish was taken"));
          return kOk;
        case Place::kBootloader:
          tell(sensor_text("in its bootloader: finishing again"));
          break;
        case Place::kMissing:
          tell(sensor_text("not found: the update ends"));
          return rc;
      }
    }
  }

  // The erase and the blocks, until every block is in. A block refused over a damaged copy
  // of its own is let in only by an erase, which takes the blocks before it too: they all go
  // again.
  int program(const FirmwareImage& image) {
    for (;;) {
      if (const int rc = erase()) return rc;
      std::optional<uint32_t> over_a_copy;
      const int rc = send_blocks(image, &over_a_copy);
      if (rc == kOk) return kOk;
      if (!target || !over_a_copy ||
          !recover(block_text("Blk %04d refused over a damaged copy (err 5)", *over_a_copy),
                   "erasing again, then every block"))
        return rc;
    }
  }

  int run(const FirmwareImage& image) {
    stick.DumpSuppressMask = kSuppressAll;
    if (const int rc = switch_to_bootloader()) return rc;
    if (const int rc = program(image)) return rc;
    return finish();
  }
};

}  // namespace

Outcome firmware_update(Stick& stick, const DeviceRecord* target, const FirmwareImage& image) {
  Update update{stick, target, {}, {}};
  const int rc = update.run(image);
  stick.DumpSuppressMask = 0;  // on every way out
  return {rc, rc == kOk ? std::string() : std::move(update.error)};
}

}  // namespace qv
