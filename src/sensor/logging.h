// Logging: records one sensor's log output in a text file.
//
// start_logging switches the sensor's log output on, points the stick's transparent
// destination at the sensor, puts the stick into transparent mode and hands a LoggingRun to the
// front end, which runs its Logging dialog over it: the dialog's 10 ms timer drains the port
// into the file. When the front end is done (End), the run writes the trailer, sends the end
// byte that stops the sensor's output and takes the stick back to command mode.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "link/result_codes.h"
#include "link/stick.h"

namespace qv {

struct DeviceRecord;
struct SerialPort;

// Written to the port while the stick is transparent, it goes out over the radio and ends a
// sensor's log output (every sensor's, with broadcast addressing).
inline constexpr uint8_t kLogEndByte = 0x00;

// The Logging dialog as the recording sees it: a small modal window with the static "Now
// logging", an "End" button and "Lines:" with the line count (initially "0"), captioned
// "Logging", without a close box. A LoggingRun (below) is the object behind this interface for
// one logging run (start_logging); a front end only calls it, in this order:
//
//   on_open()                      once, when the dialog is up and its 10 ms timer runs
//   on_timer(ms) ... on_timer(ms)  every kTimerPeriodMs, with the timer time in ms (tick_now())
//   on_end()                       once, when End is pressed; then the dialog closes
//
// Every call runs on the thread that runs the dialog (Ui::run_logging_dialog, app/ui.h). on_timer
// before on_open or after on_end does nothing, so a UI that could not start its timer skips
// on_open and the run records nothing (the dialog still shows and End still ends it).
class LoggingDialog {
 public:
  static constexpr uint32_t kTimerPeriodMs = 10;
  virtual ~LoggingDialog() = default;
  // The timer runs: the line count, the count shown and the time of the last display update
  // start at 0.
  virtual void on_open() = 0;
  // The timer procedure: drains the stick port into the log file and counts the lines. Returns
  // true when the Lines field is to show shown_lines() now (the count changed and the display
  // was last updated more than 500 ms ago; the first change shows at once).
  virtual bool on_timer(uint32_t timer_ms) = 0;
  // End was pressed: the timer stops; later on_timer calls do nothing.
  virtual void on_end() = 0;
  // The count the Lines field shows.
  virtual unsigned shown_lines() const = 0;
  // Every line recorded so far, shown or not (for a summary at the end).
  virtual unsigned lines() const = 0;
  // The log file being written.
  virtual std::string_view log_path() const = 0;
  // Waits until the stick has sent something or ms have passed, whichever is first. A UI
  // without an event loop of its own (the terminal) paces its timer calls with it, so no front
  // end needs the port itself.
  virtual void idle(uint32_t ms) = 0;
  // The run ended by itself: the log file could not be written or the port failed. The UI
  // closes the dialog as End does (and still calls on_end).
  virtual bool ended() const = 0;
};

// The name of the day's log file: "qorlog_YYYYMMDD.txt" with the date of local (the window
// puts it in the program's folder, the command line in the current one).
std::string default_log_file_name(const std::tm& local);

// The local wall-clock time for the header and trailer of a log. An empty function restores
// the system's local time (tests install a fixed time).
void set_local_time_source(std::function<std::tm()> source);
// The current local time from that source.
std::tm local_time_now();
// The standard C text form of a time, independent of the locale: English three-letter
// weekday and month, day of month with two digits, hh:mm:ss, year, and a line feed, e.g.
// "Tue Dec 15 05:49:51 2026\n". Out-of-range fields are clamped.
std::string log_time_text(const std::tm& t);

// A moment of local time to the millisecond.
struct LocalMoment {
  std::tm tm{};
  unsigned ms = 0;
};
// Now, from the source local_time_now uses (a test's source gives whole seconds).
LocalMoment local_moment_now();
// "2026-12-16 07:23:32.123 ": what a timestamped log puts before each line it records.
std::string log_stamp_text(const LocalMoment& moment);

// The recording of one logging run: the model behind the Logging dialog. Reads the stick port
// raw (the stick is transparent) and appends to an open file that it does not own.
class LoggingRun final : public LoggingDialog {
 public:
  static constexpr uint32_t kReadChunk = 127;
  static constexpr uint32_t kDisplayIntervalMs = 500;

  LoggingRun(std::FILE* file, SerialPort* port, std::string_view path)
      : file_(file), port_(port), path_(path) {}

  void on_open() override;
  // Drains the port in reads of at most 127 bytes until a read brings nothing, and appends
  // every byte except zero bytes (the stream carries text; a zero byte is no part of it);
  // counts the line feeds written. A failed read or write ends the run (ended()).
  bool on_timer(uint32_t timer_ms) override;
  void on_end() override { running_ = false; }
  unsigned shown_lines() const override { return shown_; }
  unsigned lines() const override { return lines_; }
  std::string_view log_path() const override { return path_; }
  void idle(uint32_t ms) override;
  bool ended() const override { return failure_ != 0; }
  bool running() const { return running_; }

  // Puts stamp()'s text before every line recorded from now on (the header and the trailer
  // stay as they are): a timestamped log. None: the lines as the sensor sent them.
  void set_line_stamp(std::function<std::string()> stamp) { stamp_ = std::move(stamp); }

  // Appends text (the header, the trailer) and flushes it. False when the file could not be
  // written, now or before; the run has then ended.
  bool write_text(std::string_view text);
  // Why the run ended by itself: 0 while it has not; 1 the file could not be written;
  // kReadFailed the port failed. The text names the file.
  int failure() const { return failure_; }
  const std::string& failure_text() const { return failure_text_; }

 private:
  bool record(uint8_t* bytes, uint32_t count);
  bool update_display(uint32_t timer_ms);
  void end_with(int code, std::string text);
  void end_with_write_error();

  std::FILE* file_;
  SerialPort* port_;
  std::string path_;
  bool running_ = false;
  unsigned lines_ = 0;
  unsigned shown_ = 0;
  bool shown_once_ = false;
  uint32_t shown_at_ms_ = 0;
  int failure_ = 0;
  std::string failure_text_;
  std::function<std::string()> stamp_;
  bool line_start_ = true;  // the next byte recorded begins a line
};

// Whether start_logging could open `path` for appending, asked before anything is sent (a
// command line asks before it even opens the port): 0, or what start_logging would return, the
// code 1 with "cannot open PATH" (or "refusing to follow a symbolic link owned by another user:
// PATH"). Leaves an existing file as it was and removes a file that only the check created.
[[nodiscard]] Outcome logging_check_file(const std::string& path);

// The front end's part of a run: shows that logging goes on and runs its Logging dialog over
// the run (LoggingDialog) until End is pressed; a run that ended() before the dialog opened
// (its header could not be written) needs no dialog. When it returns, the run ends: trailer,
// end byte, the stick back in command mode.
using RecordLog = std::function<void(LoggingRun& run)>;

// Records the target sensor's log output through the stick into the file `log_path` (a path of
// any length; the app layer keeps it, LogFilePath): once the stick is transparent, the run is
// handed to record, and ended when record returns. The code 0 when a run was recorded and
// ended normally. Otherwise the code of the failed step, with the text that says why: 1 the log
// file cannot be opened or is a symbolic link owned by another user than the effective one
// (platform/files.h; nothing is sent) or written (the run ended like End), kReadFailed the port
// failed during the run (the file keeps header, lines and trailer), kFrameNotWritten (31),
// kDenied (49, the sensor's number in the text), kNoTransparentAddr (61) or the send code 1/2,
// kNoTransparent (63) or 1/2, the code of rfw_leave_transparent, kReadFailed. kNoAck (41), when
// the sensor did not acknowledge within 500 ms, comes without a text.
[[nodiscard]] Outcome start_logging(Stick& stick, const DeviceRecord& target,
                                    const std::string& log_path, const RecordLog& record);

}  // namespace qv
