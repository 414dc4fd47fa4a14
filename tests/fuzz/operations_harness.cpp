#include "fuzz/operations_harness.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>

#include "link/reply.h"
#include "link/result_codes.h"
#include "link/state_machine.h"
#include "link/stick.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "sensor/command.h"
#include "sensor/scan.h"
#include "serial/port_backend.h"
#include "serial/serial.h"

namespace qv::fuzz {

namespace {

[[noreturn]] __attribute__((format(printf, 1, 2))) void broken(const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  std::fputs("operations harness: property broken: ", stderr);
  std::vfprintf(stderr, fmt, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::abort();
}

// Reads the input front to back; bytes past its end read as 0.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  bool done() const { return at_ >= size_; }
  size_t left() const { return size_ - at_; }
  const uint8_t* here() const { return data_ + at_; }
  void skip(size_t n) { at_ += n < left() ? n : left(); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

struct Chunk {
  bool on_write = false;
  uint32_t delay_ms = 0;
  std::vector<uint8_t> bytes;
};

uint32_t delay_of_code(uint8_t code) {
  code &= 0x3F;
  return code < 32 ? code * 10u : (code - 32u) * 100u;
}

std::vector<uint8_t> as_frame(const uint8_t* p, size_t n) {
  const uint8_t type = n ? p[0] : 0;
  const size_t body = n ? n - 1 : 0;
  std::vector<uint8_t> f{kStartByte, type, 0, 0};
  store_le16(&f[2], static_cast<uint32_t>(body));
  f.insert(f.end(), p + (n ? 1 : 0), p + n);
  uint8_t check = 0;
  for (uint8_t b : f) check ^= b;
  f.push_back(check);
  return f;
}

std::vector<Chunk> parse_chunks(InputReader& in) {
  std::vector<Chunk> chunks;
  while (!in.done()) {
    Chunk c;
    const uint8_t ctrl = in.byte();
    c.on_write = ctrl & kChunkOnWrite;
    c.delay_ms = delay_of_code(ctrl);
    const size_t length = in.byte();
    const size_t n = length < in.left() ? length : in.left();
    if (ctrl & kChunkFramed) {
      c.bytes = as_frame(in.here(), n);
    } else {
      c.bytes.assign(in.here(), in.here() + n);
    }
    in.skip(n);
    chunks.push_back(std::move(c));
  }
  return chunks;
}

enum WriteFault : uint8_t { kNoWriteFault = 0, kWriteTimeout = 1, kShortWrite = 2, kWriteLost = 3 };

// The stick: releases the input's chunks as the code writes, makes their bytes readable at
// their due time on the virtual clock, and injects the faults the header asks for.
class FuzzPort final : public PortBackend {
 public:
  FuzzPort(VirtualClock& clock, std::vector<Chunk> chunks)
      : clock_(clock), chunks_(std::move(chunks)) {
    release();
  }

  WriteFault write_fault = kNoWriteFault;
  int fault_write_number = -1;
  int fault_read_number = -1;
  bool reopens = false;

  size_t messages = 0;       // messages the code wrote
  uint64_t last_due_us = 0;  // when the last released byte became readable

  int open(const std::string&) override {
    if (!reopens) return ENODEV;
    open_ = true;
    drop_due();  // a freshly opened device has an empty input queue
    return 0;
  }
  int configure(const LineConfig&) override { return open_ ? 0 : EBADF; }

  int read(uint8_t* buf, size_t cap, size_t* got) override {
    *got = 0;
    if (!open_) return EBADF;
    if (read_calls_++ == fault_read_number) {
      open_ = false;
      return EIO;
    }
    while (*got < cap && !input_.empty() && input_.front().due_us <= clock_.now_us()) {
      buf[(*got)++] = input_.front().byte;
      input_.pop_front();
    }
    note_poll(*got);
    return 0;
  }

  int write(const uint8_t* data, size_t n, size_t* written) override {
    *written = 0;
    if (!open_) return EBADF;
    if (write_calls_++ == fault_write_number) {
      host_.clear();
      switch (write_fault) {
        case kWriteTimeout:
          return ETIMEDOUT;
        case kWriteLost:
          open_ = false;
          return EIO;
        case kShortWrite:
          *written = n ? n - 1 : 0;
          return 0;
        case kNoWriteFault:
          break;
      }
    }
    host_.insert(host_.end(), data, data + n);
    *written = n;
    take_messages();
    return 0;
  }

  int purge_input() override {
    if (!open_) return EBADF;
    drop_due();
    return 0;
  }
  void close() override { open_ = false; }
  int handle() const override { return open_ ? 5 : -1; }

  bool wait_input(uint32_t ms) override {
    const uint64_t bound = clock_.now_us() + uint64_t{ms} * 1000;
    if (!input_.empty() && input_.front().due_us <= clock_.now_us()) return true;
    if (!input_.empty() && input_.front().due_us < bound) {
      clock_.advance_to_us(input_.front().due_us);
      return true;
    }
    clock_.advance_to_us(bound);
    return false;
  }

 private:
  struct Pending {
    uint64_t due_us;
    uint8_t byte;
  };

  void drop_due() {
    while (!input_.empty() && input_.front().due_us <= clock_.now_us()) input_.pop_front();
  }

  // A poll loop that finds nothing must let virtual time pass, or it spins for ever.
  void note_poll(size_t got) {
    if (got != 0 || clock_.now_us() != idle_poll_at_us_) {
      idle_poll_at_us_ = clock_.now_us();
      idle_polls_ = 0;
      return;
    }
    if (++idle_polls_ > kMaxIdlePolls) {
      broken("%u empty reads without virtual time passing (a poll loop spins)", idle_polls_);
    }
  }

  // Splits what was written into messages: a complete frame, or the bytes of one write that
  // lie outside a frame. Each message lets the next chunk waiting for a write go.
  void take_messages() {
    bool loose = false;
    while (!host_.empty()) {
      if (host_[0] != kStartByte) {
        host_.erase(host_.begin());
        loose = true;
        continue;
      }
      if (host_.size() < 4) break;
      const size_t total = 5u + load_le16(&host_[2]);
      if (host_.size() < total) break;
      host_.erase(host_.begin(), host_.begin() + static_cast<long>(total));
      on_message();
    }
    if (loose) on_message();
  }

  void on_message() {
    ++messages;
    if (next_ < chunks_.size() && chunks_[next_].on_write) {
      anchor_us_ = clock_.now_us();
      schedule(chunks_[next_++]);
      release();
    }
  }

  // Schedules every chunk up to the next one that waits for a write.
  void release() {
    while (next_ < chunks_.size() && !chunks_[next_].on_write) schedule(chunks_[next_++]);
  }

  // The stick sends in order: a chunk that answers a write cannot overtake bytes still on their
  // way from the chunks before it, so it is due no earlier than they are.
  void schedule(const Chunk& c) {
    const uint64_t due = std::max(anchor_us_ + uint64_t{c.delay_ms} * 1000, last_due_us);
    for (uint8_t b : c.bytes) input_.push_back({due, b});
    anchor_us_ = due;
    if (!c.bytes.empty()) last_due_us = due;
  }

  static constexpr unsigned kMaxIdlePolls = 1000;

  VirtualClock& clock_;
  std::vector<Chunk> chunks_;
  size_t next_ = 0;
  uint64_t anchor_us_ = 0;
  std::deque<Pending> input_;  // in due order: chunks are scheduled in order, never earlier
  std::vector<uint8_t> host_;
  bool open_ = true;
  int read_calls_ = 0;
  int write_calls_ = 0;
  uint64_t idle_poll_at_us_ = UINT64_MAX;
  unsigned idle_polls_ = 0;
};

// --- the properties ---------------------------------------------------------------------

const char* op_name(Operation op) {
  static const char* const kNames[] = {"rfw_start",
                                       "sensor_scan",
                                       "sensor_command",
                                       "sensor_set_command",
                                       "settings_read_basic",
                                       "settings_read_advanced",
                                       "settings_write_basic",
                                       "settings_write_advanced",
                                       "rfw_wait_reply",
                                       "rfw_leave_transparent"};
  return kNames[op];
}

// The codes each operation may return.
void check_code(Operation op, int rc) {
  auto one_of = [rc](std::initializer_list<int> codes) {
    for (int c : codes) {
      if (c == rc) return true;
    }
    return false;
  };
  bool ok = false;
  switch (op) {
    case kOpStart:
      ok = one_of({kOk, kNotReady});
      break;
    case kOpScan:
      ok = one_of({kOk, kFrameNotWritten, kNoReply, kReadFailed});
      break;
    case kOpCommand:
      ok = one_of({kOk, kFrameNotWritten, kNoAck, kDenied, kReadFailed});
      break;
    case kOpSetCommand:
      ok = one_of({kOk, kFrameNotWritten, kDenied, kSettingNoAck, kReadFailed});
      break;
    case kOpReadBasic:
    case kOpWriteBasic:
      ok = one_of({kOk, kFrameNotWritten, kNoAck, kReadFailed});
      break;
    case kOpReadAdvanced:
    case kOpWriteAdvanced:
      ok = one_of({kOk, kFrameNotWritten, kNoAck, kAdvancedError, kReadFailed});
      break;
    case kOpWaitReply:
      ok = one_of({kOk, kNoReply, kReadFailed});
      break;
    case kOpLeaveTransparent:
      ok = one_of(
          {kOk, kCommandNotWritten, kCheckNotWritten, kNoReply, kNoCommandMode, kReadFailed});
      break;
    case kOperationCount:
      break;
  }
  if (!ok) broken("%s returned %d, which is none of its result codes", op_name(op), rc);
}

bool same_record(const DeviceRecord& x, const DeviceRecord& y) {
  return x.address == y.address && x.rssi == y.rssi && x.rf_version == y.rf_version &&
         x.in_bootloader == y.in_bootloader && x.firmware_version == y.firmware_version &&
         x.seen == y.seen;
}

bool same_list(const DeviceList& x, const DeviceList& y) {
  if (x.count != y.count) return false;
  for (size_t i = 0; i < kDeviceListCapacity; ++i) {
    if (!same_record(x.records[i], y.records[i])) return false;
  }
  return true;
}

// Count at most 20, strongest first, one record per sensor, texts terminated.
void check_device_list(const DeviceList& l) {
  if (l.count > kDeviceListCapacity) broken("DeviceList count %u", static_cast<unsigned>(l.count));
  for (size_t i = 0; i < l.count; ++i) {
    const DeviceRecord& r = l.records[i];
    if (i > 0 && l.records[i - 1].rssi < r.rssi) {
      broken("DeviceList out of order: rssi %u before %u at %u", l.records[i - 1].rssi, r.rssi,
             static_cast<unsigned>(i));
    }
    for (size_t j = 0; j < i; ++j) {
      if (l.records[j].address == r.address) broken("DeviceList holds %08x twice", r.address);
    }
    if (r.rf_version.back() != 0 || r.firmware_version.back() != 0) {
      broken("DeviceList record %u has an unterminated text", static_cast<unsigned>(i));
    }
    const bool bl_text = std::strncmp(r.firmware_version.data(), "BL ", 3) == 0;
    if ((r.in_bootloader != 0 && r.in_bootloader != 1) || bl_text != (r.in_bootloader == 1)) {
      broken("DeviceList record %u: in_bootloader %d with firmware text \"%s\"",
             static_cast<unsigned>(i), r.in_bootloader, r.firmware_version.data());
    }
  }
}

// A record an earlier scan left in the list, so that an operation that must leave the DeviceList
// alone is seen to.
DeviceRecord earlier_scan_record() {
  DeviceRecord r;
  r.address = 0x5A5A5A5A;
  r.rssi = 77;
  std::snprintf(r.rf_version.data(), r.rf_version.size(), "1.2.3");
  std::snprintf(r.firmware_version.data(), r.firmware_version.size(), "4.5.6_7");
  return r;
}

// Every field gets its own recognisable value, so a part that is touched shows.
SensorSettings sentinel_settings() {
  SensorSettings s;
  int32_t v = 0x5A000001;
  for (const SettingsField& f : kSettingsFields) s.*(f.member) = v++;
  return s;
}

bool part_equal(const SensorSettings& a, const SensorSettings& b, SettingsPart part) {
  for (const SettingsField& f : kSettingsFields) {
    if (f.part == part && a.*(f.member) != b.*(f.member)) return false;
  }
  return true;
}

bool part_zero(const SensorSettings& s, SettingsPart part) {
  return part_equal(s, SensorSettings{}, part);
}

void check_settings(Operation op, int rc, const SensorSettings& before,
                    const SensorSettings& after) {
  const bool basic = op == kOpReadBasic || op == kOpWriteBasic;
  const SettingsPart mine = basic ? SettingsPart::kBasic : SettingsPart::kAdvanced;
  const SettingsPart other = basic ? SettingsPart::kAdvanced : SettingsPart::kBasic;
  if (!part_equal(before, after, other)) broken("%s changed the other part", op_name(op));
  const bool read = op == kOpReadBasic || op == kOpReadAdvanced;
  if (!read && !part_equal(before, after, mine)) broken("%s changed the record", op_name(op));
  if (read && rc != kOk && !part_zero(after, mine)) {
    broken("%s failed with %d but left values in its part", op_name(op), rc);
  }
}

// The longest an operation may take in virtual time, measured from its start: each waits once
// and tests its limit on the first poll after the limit has passed (1 ms past it).
uint32_t time_limit_ms(Operation op, uint32_t wait_limit_ms) {
  switch (op) {
    case kOpStart:
      return 500 * 20;  // 501 steps, 20 ms apart
    case kOpCommand:
      return kCommandLimitMs + 1;
    case kOpSetCommand:
      return kSettingLimitMs + 1;
    case kOpReadBasic:
    case kOpReadAdvanced:
    case kOpWriteBasic:
    case kOpWriteAdvanced:
      return kSettingsLimitMs + 1;
    case kOpWaitReply:
      return wait_limit_ms + 1;
    case kOpLeaveTransparent:
      return 150 + 150 + 1000 + 1 + 500 + 1;  // guard, guard, 0x73 wait, hello wait
    default:
      return UINT32_MAX;  // the scan has no bound of its own while sensors keep answering
  }
}

// Once the input has run out, the scan ends within what is left of a reply window, one
// exclusion confirmation wait and one more reply window.
constexpr uint32_t kScanQuietLimitMs = (kScanWindowMs + 1) * 2 + kScanExcludeConfirmMs + 1;

// The window's commands (DALI Reset, Restart, Identify, Show device, Reset Default Settings:
// their rows are in app/sensor_commands.h) and the firmware update's; the seeds pick them by
// position.
const SensorCommandCode kCommandRows[] = {
    {0x01, 4, 0xE8, 0xFF}, {0x02, 2, 0xFC, 0xFF}, {0x03, 5, 0xAA, 0x55},
    {0x03, 2, 0xAA, 0x55}, {0x04, 1, 0xA5, 0x5A}, kCommandBootloader,
    kCommandErase,         kCommandEraseState,    kCommandEndProgramming};

}  // namespace

uint8_t chunk_delay_code(uint32_t ms) {
  if (ms < 320 && ms % 10 == 0) return static_cast<uint8_t>(ms / 10);
  const uint32_t hundreds = ms / 100 > 31 ? 31 : ms / 100;
  return static_cast<uint8_t>(32 + hundreds);
}

Outcome run_operations(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    set_trace_sink(trace_sink_discard());
    return true;
  }();
  (void)quiet;

  InputReader in(data, size);
  Outcome out;
  out.op = static_cast<Operation>(in.byte() % kOperationCount);
  const uint8_t flags = in.byte();
  const uint8_t fault_write = in.byte();
  const uint8_t fault_read = in.byte();
  uint32_t address = 0;
  for (int i = 0; i < 4; ++i) address |= uint32_t{in.byte()} << (8 * i);
  const uint8_t channel = in.byte();
  const uint8_t dump_mask = in.byte();
  const uint8_t a = in.byte();
  const uint8_t b = in.byte();
  const bool variant1 = flags & 0x20;
  const bool variant2 = flags & 0x40;

  VirtualClock clock((flags & 0x10) ? 0xFFFFFF00u : 1000u);
  ScopedClock scoped(clock);
  auto backend = std::make_unique<FuzzPort>(clock, parse_chunks(in));
  FuzzPort& port = *backend;
  port.write_fault = static_cast<WriteFault>(flags & 0x03);
  if (port.write_fault != kNoWriteFault) port.fault_write_number = fault_write;
  if (flags & 0x04) port.fault_read_number = fault_read;
  port.reopens = flags & 0x08;

  const SerialPortHolder serial_port(new SerialPort);
  serial_port->backend = std::move(backend);
  serial_port->name = "fuzz";
  serial_port->handle_valid = true;
  Stick stick(serial_port.get());
  stick.ConfiguratorChannel = channel;
  stick.ConfiguratorPin = static_cast<int32_t>(address % 10000000u);
  stick.DumpSuppressMask = dump_mask;

  DeviceRecord target;
  target.address = address;
  const SensorSettings before = sentinel_settings();
  SensorSettings settings = before;
  DeviceList device_list;
  device_list_insert(device_list, earlier_scan_record());
  const DeviceList list_before = device_list;
  uint32_t result = 0xFFFFFFFFu;
  uint32_t wait_limit_ms = 0;

  const uint64_t start_us = clock.now_us();
  switch (out.op) {
    case kOpStart:
      out.rc = rfw_start(stick);
      break;
    case kOpScan:
      out.rc = sensor_scan(stick, device_list);
      break;
    case kOpCommand: {
      const SensorCommandCode& row = kCommandRows[a % std::size(kCommandRows)];
      out.rc =
          sensor_command(stick, variant1 ? nullptr : &target, row, variant2 ? &result : nullptr);
      break;
    }
    case kOpSetCommand:
      out.rc = sensor_set_command(stick, target, variant1, variant1 ? a % 40 : 0, variant2,
                                  variant2 ? (a * 65536u + b * 256u + a) % 10000000u : 0);
      break;
    case kOpReadBasic:
      out.rc = settings_read_basic(stick, target, settings);
      break;
    case kOpReadAdvanced:
      out.rc = settings_read_advanced(stick, target, settings);
      break;
    case kOpWriteBasic:
      out.rc = settings_write_basic(stick, target, settings);
      break;
    case kOpWriteAdvanced:
      out.rc = settings_write_advanced(stick, target, settings);
      break;
    case kOpWaitReply:
      wait_limit_ms = a * 10u;
      out.rc = rfw_wait_reply(stick, wait_limit_ms, b);
      break;
    case kOpLeaveTransparent:
      out.rc = rfw_leave_transparent(stick);
      break;
    case kOperationCount:
      break;
  }
  const uint64_t end_us = clock.now_us();
  out.elapsed_ms = static_cast<uint32_t>((end_us - start_us) / 1000);
  out.writes = port.messages;
  out.devices = device_list;
  out.settings = settings;
  const LinkContext& link_context = stick.link_context;
  out.stick_serial = link_context.stick_serial;

  check_code(out.op, out.rc);
  if (out.elapsed_ms > time_limit_ms(out.op, wait_limit_ms)) {
    broken("%s took %u ms of virtual time, more than its limit %u ms", op_name(out.op),
           out.elapsed_ms, time_limit_ms(out.op, wait_limit_ms));
  }
  const uint64_t quiet_from = port.last_due_us > start_us ? port.last_due_us : start_us;
  if (out.op == kOpScan && end_us > quiet_from &&
      (end_us - quiet_from) / 1000 > kScanQuietLimitMs) {
    broken("sensor_scan went on %u ms after its input ran out (limit %u ms)",
           static_cast<unsigned>((end_us - quiet_from) / 1000), kScanQuietLimitMs);
  }

  if (out.op == kOpScan) {
    check_device_list(device_list);
  } else if (!same_list(list_before, device_list)) {
    broken("%s changed the DeviceList", op_name(out.op));
  }
  if (out.op >= kOpReadBasic && out.op <= kOpWriteAdvanced)
    check_settings(out.op, out.rc, before, settings);
  if (out.op == kOpCommand && variant2) {
    if (out.rc == kDenied) broken("sensor_command with a result output returned 49");
    if ((variant1 || out.rc != kOk) && result != 0) {
      broken("sensor_command left %u in the result output (broadcast %d, rc %d)", result, variant1,
             out.rc);
    }
    out.result_output = result;
  }
  if (out.op == kOpStart) {
    // Ready is reported by the step after the one that reaches state 33, so a stick that gets
    // ready on the very last step still gives -1; -1 always means all 500 pauses were taken.
    if (out.rc == kOk && link_context.state != kStateReady) {
      broken("rfw_start returned 0 in state %u", link_context.state);
    }
    if (out.rc == kOk && link_context.config_changes != 0) {
      broken("rfw_start ready with %u config changes", link_context.config_changes);
    }
    if (out.rc == kNotReady && out.elapsed_ms != time_limit_ms(kOpStart, 0)) {
      broken("rfw_start gave up after %u ms, before its 501 steps", out.elapsed_ms);
    }
  }
  return out;
}

}  // namespace qv::fuzz
