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
#include <chrono>
#include <cerrno>
#include <cstring>
#include <optional>

#include "link/frame.h"
#include "link/receive.h"
#include "link/reply.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "sensor/command.h"
#include "sensor/device_list.h"
#include "serial/serial.h"

namespace qv {

namespace {

constexpr int kLogFileError = 1;  // the log file cannot be opened or written
constexpr uint8_t kRequestLogging = 0x07;
constexpr uint8_t kAckEcho = 0x01;  // request byte 1
constexpr uint8_t kLoggingRequest[] = {kRequestLogging, kAckEcho};
constexpr uint8_t kAckCode = answer_code_of(kRequestLogging);  // 0x87
constexpr uint16_t kAckMinPlen = 12;
constexpr uint32_t kAckLimitMs = 500;
constexpr uint32_t kStickReplyLimitMs = 500;
constexpr uint32_t kEndBytePauseMs = 100;

// The header and trailer spell weekday and month names themselves: strftime and asctime follow
// the locale (or differ between C libraries), and a log must read the same on every laptop.
constexpr std::array<const char*, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::function<std::tm()> time_source;

// Logs are appended to: a second run adds to the first. The default name is predictable, so a
// link that another user planted under it is not followed (root would append to whatever file
// it points to). The error text when the file is not opened, else empty; *created tells
// whether the open made the file.
std::string open_log(const std::string& path, FileHandle* file, bool* created = nullptr) {
  OpenedFile opened = open_for_append(path);
  *file = std::move(opened.file);
  if (created) *created = opened.created;
  if (opened.refusal == FileRefusal::kForeignLink)
    return "refusing to follow a symbolic link owned by another user: " + path;
  return *file ? "" : "cannot open " + path;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

Outcome fail(int code, std::string why) { return {code, std::move(why)}; }

bool is_ack_from(const Stick& stick, uint16_t plen, uint32_t address) {
  const auto& f = stick.link_context.rx_frame;
  return f[kRxType] == kTypeRadio && plen >= kAckMinPlen && f[kRxMessage] == kAckCode &&
         load_le32(&f[kRxSender]) == address;
}

// Asks the sensor to switch its log output on: 0, or what start_logging returns (kNoAck without
// a text). A denial wins over an acceptance in the same read.
Outcome switch_sensor_logging_on(Stick& stick, uint32_t address) {
  if (const int rc = rfw_send_frame(stick, &address, kLoggingRequest, sizeof kLoggingRequest)) {
    return fail(rc, "error " + std::to_string(rc) + " switching to logging");
  }
  std::optional<uint8_t> denial;
  const auto& f = stick.link_context.rx_frame;
  const int rc = rfw_receive(stick, sensor_ack_rules(stick, kAckLimitMs, kNoAck),
                             [&](uint16_t plen) -> std::optional<int> {
                               if (!is_ack_from(stick, plen, address)) return std::nullopt;
                               const uint8_t status = f[kRxAckStatus];
                               if (status != 0) {
                                 if (!denial) denial = status;
                                 return kDenied;
                               }
                               if (f[kRxAckEcho] == kAckEcho) return kOk;
                               return std::nullopt;
                             });
  if (rc == kDenied) return fail(kDenied, "Logging denied (err " + std::to_string(*denial) + ") !");
  if (rc == kReadFailed) return fail(kReadFailed, "");
  return {rc, {}};  // kOk, or kNoAck
}

// Points the stick's transparent destination at the sensor and enters transparent mode.
Outcome make_stick_transparent(Stick& stick, uint32_t address) {
  std::array<uint8_t, 4> a{};
  store_le32(a.data(), address);
  const StickCommand destination =
      stick_command(kCmdWriteParam, {kParamTransparentDest, a[0], a[1], a[2], a[3]});
  if (const int rc = rfw_stick_exchange(stick, destination, kStickReplyLimitMs,
                                        "TranspDestCMDrx %u: ", kNoTransparentAddr)) {
    return fail(rc, "Cannot switch on logging!");
  }
  if (const int rc = rfw_stick_exchange(stick, stick_command(kCmdTransparent), kStickReplyLimitMs,
                                        "TranspCMDrx %u: ", kNoTransparent)) {
    return fail(rc, "Cannot enable RF transparent mode!");
  }
  return {};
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

LocalMoment local_moment_now() {
  if (time_source) return {time_source(), 0};
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  LocalMoment moment;
  localtime_r(&seconds, &moment.tm);
  const auto since = now.time_since_epoch();
  moment.ms = static_cast<unsigned>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000);
  return moment;
}

std::string log_stamp_text(const LocalMoment& m) {
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u ",
                static_cast<unsigned>(1900 + m.tm.tm_year), static_cast<unsigned>(m.tm.tm_mon + 1),
                static_cast<unsigned>(m.tm.tm_mday), static_cast<unsigned>(m.tm.tm_hour),
                static_cast<unsigned>(m.tm.tm_min), static_cast<unsigned>(m.tm.tm_sec),
                m.ms % 1000);
  return text;
}

std::string default_log_file_name(const std::tm& local) {
  char name[48];
  std::snprintf(name, sizeof name, "qorlog_%04u%02u%02u.txt",
                static_cast<unsigned>(1900 + local.tm_year),
                static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday));
  return name;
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
    if (ghw_serial_read(port_, chunk.data(), kReadChunk, &got) != 1) {
      // Nothing more will come, and what a re-plugged stick sends first is no log output.
      end_with(kReadFailed, "The stick's port failed while logging; " + path_ +
                                " keeps what was recorded before.");
      break;
    }
    if (got == 0) break;
    wrote = true;
    if (!record(chunk.data(), got)) break;
  }
  // What is recorded survives a crash of the program.
  if (wrote && running_ && std::fflush(file_) != 0) end_with_write_error();
  return update_display(timer_ms);
}

void LoggingRun::idle(uint32_t ms) { ghw_serial_wait_input(port_, ms); }

bool LoggingRun::write_text(std::string_view text) {
  if (failure_ == kLogFileError) return false;  // nothing more goes into a file that failed
  if (std::fwrite(text.data(), 1, text.size(), file_) == text.size() && std::fflush(file_) == 0) {
    return true;
  }
  end_with_write_error();
  return false;
}

bool LoggingRun::record(uint8_t* bytes, uint32_t count) {
  if (stamp_) {
    std::string stamped;
    for (uint32_t i = 0; i < count; ++i) {
      if (bytes[i] == 0) continue;
      if (line_start_) stamped += stamp_();
      stamped += static_cast<char>(bytes[i]);
      line_start_ = bytes[i] == '\n';
      lines_ += line_start_;
    }
    if (stamped.empty() || std::fwrite(stamped.data(), 1, stamped.size(), file_) == stamped.size())
      return true;
    end_with_write_error();
    return false;
  }
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (bytes[i] == 0) continue;
    if (bytes[i] == '\n') ++lines_;
    bytes[kept++] = bytes[i];
  }
  if (kept == 0 || std::fwrite(bytes, 1, kept, file_) == kept) return true;
  end_with_write_error();
  return false;
}

void LoggingRun::end_with(int code, std::string text) {
  if (failure_ != kOk) return;  // the first failure is the one reported
  failure_ = code;
  failure_text_ = std::move(text);
  running_ = false;
}

void LoggingRun::end_with_write_error() {
  end_with(kLogFileError, "cannot write " + path_ + ": " + std::strerror(errno));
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

Outcome logging_check_file(const std::string& path) {
  FileHandle file;
  bool created = false;
  if (std::string error = open_log(path, &file, &created); !error.empty())
    return fail(kLogFileError, error);
  file.reset();
  if (created) std::remove(path.c_str());
  return {};
}

Outcome start_logging(Stick& stick, const DeviceRecord& target, const std::string& log_path,
                      const RecordLog& record) {
  FileHandle file;
  if (std::string error = open_log(log_path, &file); !error.empty())
    return fail(kLogFileError, error);

  if (Outcome on = switch_sensor_logging_on(stick, target.address); on.code != kOk) return on;
  if (Outcome on = make_stick_transparent(stick, target.address); on.code != kOk) return on;

  LoggingRun run(file.get(), stick.port, log_path);
  run.write_text("Logging started " + log_time_text(local_time_now()) + "\n");
  record(run);
  run.on_end();  // whatever the front end did, nothing is recorded after the trailer
  run.write_text("\nLogging ended " + log_time_text(local_time_now()));
  file.reset();

  // A run that ended by itself still ends like End: the sensor stops and the stick is taken
  // back to command mode.
  uint32_t written = 0;
  ghw_serial_write(stick.port, &kLogEndByte, 1, &written);  // nothing answers it either way
  sleep_ms(kEndBytePauseMs);
  const int left = rfw_leave_transparent(stick);

  if (run.failure() != kOk) return fail(run.failure(), run.failure_text());
  if (left != kOk) return fail(left, "");
  return {};
}

}  // namespace qv
