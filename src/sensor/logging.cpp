// Logging of one sensor's output through the stick's transparent mode.
//
// Logging request, an addressed radio request: 07 01.
// Acknowledgement, a 0x84 frame with at least 8 body bytes (PLEN >= 12): body 0..3 sender
// address, 5 message code 0x87, 6 status (0 accepted, else the sensor's error number), 7 echo
// of request byte 1 (0x01).
// Stick commands (check byte appended by rfw_send_raw):
//   02 11 05 00 11 a0 a1 a2 a3   transparent destination = the sensor   reply 0x51
//   02 1B 00 00                  enter transparent mode                 reply 0x5B
// While transparent the port carries the sensor's raw output: lines ended by line feeds. One
// 0x00 byte written to the port goes out over the radio and ends the sensor's output.
#include "sensor/logging.h"

#include <array>
#include <memory>

#include "link/frame.h"
#include "link/link.h"
#include "link/reply.h"
#include "link/state_machine.h"
#include "platform/clock.h"
#include "sensor/device_list.h"
#include "sensor/stick_reply.h"
#include "serial/serial.h"

namespace qv {

std::string LogFilePath;

namespace {

constexpr int kLogFileNotOpened = 1;
constexpr uint8_t kLoggingRequest[] = {0x07, 0x01};
constexpr uint8_t kAckCode = 0x87;
constexpr uint8_t kAckEcho = 0x01;
constexpr uint16_t kAckMinPlen = 12;
constexpr uint32_t kAckLimitMs = 500;
constexpr uint32_t kStickReplyLimitMs = 500;
constexpr uint16_t kSendLimitMs = 300;
constexpr uint8_t kWriteParamReply = 0x51;
constexpr uint8_t kTransparentReply = 0x5B;
constexpr uint32_t kEndBytePauseMs = 100;

constexpr std::array<const char*, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::function<std::tm()> time_source;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using LogFile = std::unique_ptr<std::FILE, FileCloser>;

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

int fail(int code, const std::string& text) {
  const std::string message = "Error " + std::to_string(code) + " !\n\n" + text;
  ui().message_box(message, "ERROR", BoxIcon::None, BoxButtons::Ok);
  return code;
}

bool is_ack_from(uint16_t plen, uint32_t address) {
  const auto& f = link_context.rx_frame;
  return f[kRxType] == kTypeRadio && plen >= kAckMinPlen && f[kRxMessage] == kAckCode &&
         rd_le32(&f[kRxSender]) == address;
}

enum class AckOutcome { Pending, Accepted, Denied, ReadFailed };

// Examines one read for the sensor's acknowledgement; the first decision ends the examination.
AckOutcome examine_ack_read(int n, uint32_t address) {
  if (n < 0) return AckOutcome::ReadFailed;
  if (n == 0) return AckOutcome::Pending;
  rfw_dump(rx_raw.data(), static_cast<uint32_t>(n), "CMDrx %u: ", static_cast<unsigned>(n));
  const uint8_t* cursor = rx_raw.data();
  auto remaining = static_cast<uint16_t>(n);
  while (const uint16_t plen = rfw_parse(&cursor, &remaining)) {
    if (!is_ack_from(plen, address)) continue;
    if (link_context.rx_frame[kRxAckStatus] != 0) return AckOutcome::Denied;
    if (link_context.rx_frame[kRxAckEcho] == kAckEcho) return AckOutcome::Accepted;
  }
  return AckOutcome::Pending;
}

// Asks the sensor to switch its log output on. 0, or the code start_logging returns (a box
// has been shown for every code but kNoAck).
int switch_sensor_logging_on(uint32_t address) {
  if (const int rc = rfw_send_frame(&address, kLoggingRequest, sizeof kLoggingRequest)) {
    return fail(rc, "error " + std::to_string(rc) + " switching to logging");
  }
  link_context.tick_base = tick_now();
  for (;;) {
    switch (examine_ack_read(rfw_read(rx_raw.data(), kRxRawSize), address)) {
      case AckOutcome::Accepted:
        return kOk;
      case AckOutcome::Denied:
        return fail(kDenied, "Logging denied (err " +
                                 std::to_string(link_context.rx_frame[kRxAckStatus]) + ") !");
      case AckOutcome::ReadFailed:
        return fail(kReadFailed, "");
      case AckOutcome::Pending:
        break;
    }
    if (ms_since(link_context.tick_base) > kAckLimitMs) return kNoAck;  // no box
    rfw_pause(kAckLimitMs);
  }
}

// Sends one stick command and waits for its reply: 0, the send code, no_reply_code or
// kReadFailed.
int stick_exchange(const uint8_t* cmd, uint16_t length, uint8_t reply, const char* rx_prefix,
                   int no_reply_code) {
  if (const int rc = rfw_send_raw(cmd, length, kSendLimitMs, 0, kStateOutside)) return rc;
  const int rc = sensor_wait_stick_reply(reply, kStickReplyLimitMs, rx_prefix);
  return rc == kNoReply ? no_reply_code : rc;
}

// Points the stick's transparent destination at the sensor and enters transparent mode.
int make_stick_transparent(uint32_t address) {
  std::array<uint8_t, 9> destination = {kStartByte, 0x11, 0x05, 0x00, 0x11};
  wr_le32(&destination[5], address);
  if (const int rc = stick_exchange(destination.data(), destination.size(), kWriteParamReply,
                                    "TranspDestCMDrx %u: ", kNoTransparentAddr)) {
    return fail(rc, "Cannot switch on logging!");
  }
  constexpr uint8_t kEnter[] = {kStartByte, 0x1B, 0x00, 0x00};
  if (const int rc = stick_exchange(kEnter, sizeof kEnter, kTransparentReply, "TranspCMDrx %u: ",
                                    kNoTransparent)) {
    return fail(rc, "Cannot enable RF transparent mode!");
  }
  return kOk;
}

void write_stamp(std::FILE* file, const std::string& text) {
  std::fputs(text.c_str(), file);
  std::fflush(file);
}

}  // namespace

void set_local_time_source(std::function<std::tm()> source) { time_source = std::move(source); }

std::tm local_time_now() {
  if (time_source) return time_source();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string log_time_text(const std::tm& t) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%s %s %02d %02d:%02d:%02d %d\n",
                kWeekdays[static_cast<size_t>(clamp(t.tm_wday, 0, 6))],
                kMonths[static_cast<size_t>(clamp(t.tm_mon, 0, 11))], clamp(t.tm_mday, 0, 99),
                clamp(t.tm_hour, 0, 99), clamp(t.tm_min, 0, 99), clamp(t.tm_sec, 0, 99),
                1900 + clamp(t.tm_year, -1900, 1000000));
  return text.data();
}

void LoggingRun::on_open() {
  running_ = true;
  lines_ = 0;
  shown_ = 0;
  shown_once_ = false;
  shown_at_ms_ = 0;
}

bool LoggingRun::on_timer(uint32_t timer_ms) {
  if (!running_) return false;
  std::array<uint8_t, kReadChunk> chunk{};
  bool wrote = false;
  for (;;) {
    uint32_t got = 0;
    if (ghw_serial_read(port_, chunk.data(), kReadChunk, &got) != 1 || got == 0) break;
    record(chunk.data(), got);
    wrote = true;
  }
  if (wrote) std::fflush(file_);  // what is recorded survives a crash of the program
  return update_display(timer_ms);
}

void LoggingRun::idle(uint32_t ms) { ghw_serial_wait_input(port_, ms); }

void LoggingRun::record(uint8_t* bytes, uint32_t count) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (bytes[i] == 0) continue;
    if (bytes[i] == '\n') ++lines_;
    bytes[kept++] = bytes[i];
  }
  if (kept) std::fwrite(bytes, 1, kept, file_);  // a failed write loses these bytes silently
}

// The count shows when it changed, at once the first time, then at most every 500 ms.
bool LoggingRun::update_display(uint32_t timer_ms) {
  if (lines_ == shown_) return false;
  if (shown_once_ && timer_ms - shown_at_ms_ <= kDisplayIntervalMs) return false;
  shown_ = lines_;
  shown_at_ms_ = timer_ms;
  shown_once_ = true;
  return true;
}

int start_logging(const DeviceRecord& target) {
  LogFile file(std::fopen(LogFilePath.c_str(), "a+b"));
  if (!file) return fail(kLogFileNotOpened, "cannot open " + LogFilePath);

  if (const int rc = switch_sensor_logging_on(target.address)) return rc;
  if (const int rc = make_stick_transparent(target.address)) return rc;

  ui().set_status(kActivityPart, "Now logging");
  ui().set_status(kDetailPart, "to file " + LogFilePath);
  write_stamp(file.get(), "Logging started " + log_time_text(local_time_now()) + "\n");

  LoggingRun run(file.get(), stick_port, LogFilePath);
  ui().run_logging_dialog(run);
  run.on_end();  // whatever the UI did, nothing is recorded after the trailer

  write_stamp(file.get(), "\nLogging ended " + log_time_text(local_time_now()));
  file.reset();
  ui().set_status(kActivityPart, "End logging");

  const uint8_t end_byte = 0x00;
  uint32_t written = 0;
  ghw_serial_write(stick_port, &end_byte, 1, &written);  // nothing answers it either way
  sleep_ms(kEndBytePauseMs);

  if (const int rc = rfw_leave_transparent()) return fail(rc, "");
  return kOk;
}

}  // namespace qv
