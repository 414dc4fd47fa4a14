// Logging a sensor's output into a file, in virtual time.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "app/ui.h"
#include "platform/files.h"
#include "platform/trace.h"
#include "sensor/device_list.h"
#include "sensor/logging.h"
#include "sensor/transparent_stick.h"
#include "support/scratch_file.h"

using namespace qv;
using namespace qv::test;
namespace fs = std::filesystem;

namespace {

struct Box {
  std::string text;
  std::string caption;
};

// Records boxes and status texts; its Logging dialog runs for run_ms of virtual time, calling
// the timer every 10 ms, and notes every display update (ms since open, count shown).
class DialogUi final : public Ui {
 public:
  DialogUi() { set_ui(this); }
  ~DialogUi() override { set_ui(nullptr); }
  BoxAnswer message_box(std::string_view text, std::string_view caption, BoxIcon,
                        BoxButtons) override {
    boxes.push_back({std::string(text), std::string(caption)});
    return BoxAnswer::Ok;
  }
  void set_status(StatusPart part, std::string_view text) override {
    status.emplace_back(part, std::string(text));
  }
  void peek() override {}
  void set_wait_cursor(bool) override {}
  void run_logging_dialog(LoggingDialog& d) override {
    ++dialogs;
    d.on_open();
    const uint32_t start = tick_now();
    while (ms_since(start) < run_ms && !d.ended()) {
      sleep_ms(LoggingDialog::kTimerPeriodMs);
      const uint32_t t = tick_now();
      if (on_tick) on_tick(t - start);
      if (d.on_timer(t)) display.emplace_back(t - start, d.shown_lines());
    }
    ended_after_ms = ms_since(start);
    lines = d.lines();
    d.on_end();
  }

  uint32_t run_ms = 1000;
  std::function<void(uint32_t elapsed_ms)> on_tick;  // before each timer call
  uint32_t ended_after_ms = 0;
  std::vector<Box> boxes;
  std::vector<std::pair<int, std::string>> status;
  std::vector<std::pair<uint32_t, unsigned>> display;
  unsigned dialogs = 0;
  unsigned lines = 0;
};

// A UI that has no Logging dialog of its own.
class PlainUi final : public Ui {
 public:
  PlainUi() { set_ui(this); }
  ~PlainUi() override { set_ui(nullptr); }
  BoxAnswer message_box(std::string_view, std::string_view, BoxIcon, BoxButtons) override {
    ++boxes;
    return BoxAnswer::Ok;
  }
  void set_status(StatusPart, std::string_view) override {}
  void peek() override {}
  void set_wait_cursor(bool) override {}
  unsigned boxes = 0;
};

std::tm make_tm(int wday, int mon, int mday, int h, int m, int s, int year) {
  std::tm t{};
  t.tm_wday = wday;
  t.tm_mon = mon;
  t.tm_mday = mday;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  t.tm_year = year - 1900;
  return t;
}

const std::tm kStart = make_tm(2, 11, 15, 5, 49, 51, 2026);
const std::tm kEnd = make_tm(2, 11, 15, 5, 50, 7, 2026);
const std::string kHeader = "Logging started Tue Dec 15 05:49:51 2026\n\n";
const std::string kTrailer = "\nLogging ended Tue Dec 15 05:50:07 2026\n";

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool contains(const std::vector<SeenItem>& seen, const Bytes& b) {
  for (const auto& s : seen)
    if (s.bytes == b) return true;
  return false;
}

// A temporary directory per test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() / ("qv_logging_" + std::to_string(::getpid()) + "_" +
                                         info->name() + "_" + std::to_string(++serial_));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  static inline int serial_ = 0;
};

// Stick, sensor, UI, log file and time source for one logging run.
struct World {
  World() {
    target.address = stick.sensor_address;
    set_local_time_source([this] { return (time_calls++ % 2 == 0) ? kStart : kEnd; });
  }
  ~World() { set_local_time_source({}); }
  // The run goes to the test's Logging dialog, as a front end hands it to its own.
  int start_logging() {
    outcome = qv::start_logging(fx.stick, target, log_path, [this](LoggingRun& run) {
      if (!run.ended()) ui.run_logging_dialog(run);
    });
    return outcome.code;
  }
  // The sensor's output, each piece at its delay after the stick went transparent.
  void output(std::vector<std::pair<uint64_t, Bytes>> pieces) {
    stick.on_transparent = [this, pieces] {
      for (const auto& [delay_ms, bytes] : pieces) fx.port->queue(bytes, delay_ms * 1000);
    };
  }
  std::string log() const { return read_file(log_path); }

  TempDir dir;
  std::string log_path = (dir.path() / "qorlog.txt").string();
  ChatFixture fx;
  TraceCapture trace;
  DialogUi ui;
  TransparentStick stick{*fx.port, fx.clock};
  DeviceRecord target;
  Outcome outcome;
  int time_calls = 0;
};

class LoggingTest : public ::testing::Test {
 protected:
  World w;
};

}  // namespace

TEST(LogTimeText, StandardFormInEnglishWhateverTheLocale) {
  EXPECT_EQ(log_time_text(kStart), "Tue Dec 15 05:49:51 2026\n");
  EXPECT_EQ(log_time_text(make_tm(0, 0, 1, 0, 0, 0, 2023)), "Sun Jan 01 00:00:00 2023\n");
  EXPECT_EQ(log_time_text(make_tm(6, 8, 30, 23, 59, 59, 1999)), "Sat Sep 30 23:59:59 1999\n");
  // A broken time does not index past the name tables.
  EXPECT_EQ(log_time_text(make_tm(9, 14, 3, 1, 2, 3, 2024)).substr(0, 8), "Sat Dec ");
}

TEST_F(LoggingTest, RecordsHeaderOutputAndTrailer) {
  w.output({{20, bytes_of("line one\nline two\n")}, {300, {'e', 'n', 'd', '\n'}}});
  ASSERT_EQ(w.start_logging(), 0);
  EXPECT_EQ(w.log(), kHeader + "line one\nline two\nend\n" + kTrailer);
  EXPECT_EQ(w.ui.lines, 3u);
  // The run only reports: the front end shows what it says.
  EXPECT_TRUE(w.ui.boxes.empty());
  EXPECT_TRUE(w.ui.status.empty());
}

TEST_F(LoggingTest, WireOrderAndPauses) {
  ASSERT_EQ(w.start_logging(), 0);
  const Bytes request =
      framed({0x02, 0x07, 0x09, 0x00, 0x4D, 0x3C, 0x2B, 0x1A, 0, 0, 0, 0x07, 0x01});
  const Bytes destination = framed({0x02, 0x11, 0x05, 0x00, 0x11, 0x4D, 0x3C, 0x2B, 0x1A});
  const Bytes transparent = framed({0x02, 0x1B, 0x00, 0x00});
  const Bytes hello = framed({0x02, 0x01, 0x00, 0x00});
  const std::vector<Bytes> expected = {request, destination, transparent, {0x00},
                                       {0x2B},  {0x2B},      {0x2B},      hello};
  std::vector<Bytes> got;
  for (const auto& s : w.stick.seen) got.push_back(s.bytes);
  ASSERT_EQ(got, expected);
  const auto& seen = w.stick.seen;
  // End byte after the dialog; 100 ms, then the 150 ms silence before the escape.
  EXPECT_GE(seen[3].at_us - seen[2].at_us, 1000'000u);
  EXPECT_EQ(seen[4].at_us - seen[3].at_us, 250'000u);
  EXPECT_GE(seen[7].at_us - seen[6].at_us, 150'000u);
  const std::string& t = w.trace.text();
  EXPECT_NE(t.find("CMDrx 13: 02 84 08 00 4d 3c 2b 1a 3c 87 00 01"), std::string::npos) << t;
  EXPECT_NE(t.find("TranspDestCMDrx 6: 02 51 01 00 00 52\nPLEN 5 RX 51\n"), std::string::npos) << t;
  EXPECT_NE(t.find("TranspCMDrx 6: 02 5b 01 00 00 58\nPLEN 5 RX 5b\n"), std::string::npos) << t;
}

TEST(LoggingOutput, ZeroBytesAreDroppedAndWhatFollowsThemIsKept) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, Bytes>> pieces;  // ms after going transparent, bytes
    std::string written;
    unsigned lines;
  };
  const std::vector<Case> cases = {
      {"lines as received", {{20, {0x41, 0x0A, 0x42, 0x0A}}}, "A\nB\n", 2},
      {"zero inside one read", {{20, {0x41, 0x00, 0x42, 0x0A}}}, "AB\n", 1},
      {"zero ends one read", {{20, {0x41, 0x00}}, {40, {0x42, 0x0A}}}, "AB\n", 1},
      {"zero starts a read", {{20, {0x41}}, {40, {0x00, 0x0A, 0x43, 0x0A}}}, "A\nC\n", 2},
      {"only zeros", {{20, {0x00, 0x00}}}, "", 0},
      {"carriage returns kept", {{20, {'x', '\r', '\n'}}}, "x\r\n", 1},
  };
  for (const Case& c : cases) {
    World w;
    w.output(c.pieces);
    ASSERT_EQ(w.start_logging(), 0) << c.name;
    EXPECT_EQ(w.log(), kHeader + c.written + kTrailer) << c.name;
    EXPECT_EQ(w.ui.lines, c.lines) << c.name;
  }
}

TEST_F(LoggingTest, BurstLongerThanOneReadIsWrittenWhole) {
  std::string burst;
  for (int i = 0; i < 40; ++i) burst += "line " + std::to_string(i) + " of the burst\n";
  ASSERT_GT(burst.size(), 3 * LoggingRun::kReadChunk);
  w.output({{20, bytes_of(burst)}});
  ASSERT_EQ(w.start_logging(), 0);
  EXPECT_EQ(w.log(), kHeader + burst + kTrailer);
  EXPECT_EQ(w.ui.lines, 40u);
  // drained within one timer tick: the count showed at once
  ASSERT_FALSE(w.ui.display.empty());
  EXPECT_EQ(w.ui.display[0].second, 40u);
}

TEST_F(LoggingTest, SecondRunAppendsAfterTheFirst) {
  { std::ofstream(w.log_path, std::ios::binary) << "earlier\n"; }
  w.output({{20, bytes_of("one\n")}});
  ASSERT_EQ(w.start_logging(), 0);
  w.output({{20, bytes_of("two\n")}});
  ASSERT_EQ(w.start_logging(), 0);
  EXPECT_EQ(w.log(), "earlier\n" + kHeader + "one\n" + kTrailer + kHeader + "two\n" + kTrailer);
}

TEST_F(LoggingTest, LinesShowAtOnceThenAtMostEveryHalfSecond) {
  w.ui.run_ms = 2000;
  w.output({{100, bytes_of("a\n")},  // first change: shown at once
            {200, bytes_of("b\n")},  // within 500 ms of the last update: waits
            {300, bytes_of("c\n")},
            {1700, bytes_of("d\n")}});  // long after: at once again
  ASSERT_EQ(w.start_logging(), 0);
  ASSERT_EQ(w.ui.display.size(), 3u);
  const uint32_t first = w.ui.display[0].first;
  EXPECT_EQ(w.ui.display[0].second, 1u);
  EXPECT_EQ(w.ui.display[1].second, 3u);
  EXPECT_GT(w.ui.display[1].first - first, 500u);
  EXPECT_LE(w.ui.display[1].first - first, 510u);
  EXPECT_EQ(w.ui.display[2].second, 4u);
  EXPECT_LE(w.ui.display[2].first - w.ui.display[1].first, 1200u);
  EXPECT_EQ(w.ui.lines, 4u);
}

TEST(LoggingRunModel, TimerDoesNothingOutsideTheOpenDialog) {
  ChatFixture fx;
  const ScratchFile file;
  LoggingRun run(file.get(), fx.stick.port, "x");
  fx.port->queue(bytes_of("a\n"));
  EXPECT_FALSE(run.on_timer(5));  // no timer runs yet
  EXPECT_EQ(fx.port->reads, 0u);
  run.on_open();
  EXPECT_TRUE(run.on_timer(3));  // a tick near zero still shows the first change at once
  EXPECT_EQ(run.shown_lines(), 1u);
  run.on_end();
  fx.port->queue(bytes_of("b\n"));
  EXPECT_FALSE(run.on_timer(900));
  EXPECT_EQ(run.lines(), 1u);
  std::fflush(file.get());
  EXPECT_EQ(std::ftell(file.get()), 2);
}

TEST(LoggingFailures, EachStepReportsItsCodeAndText) {
  struct Case {
    const char* name;
    std::function<void(World&)> arrange;
    int code;
    std::string why;
    size_t sent;  // frames and bytes the stick saw
  };
  const std::vector<Case> cases = {
      {"sensor denies", [](World& w) { w.stick.logging_status = 5; }, kDenied,
       "Logging denied (err 5) !", 1},
      // a denial in the same read as an acceptance wins, wherever it stands
      {"sensor accepts, then denies", [](World& w) { w.stick.then_status = 5; }, kDenied,
       "Logging denied (err 5) !", 1},
      {"sensor denies, then accepts",
       [](World& w) {
         w.stick.logging_status = 6;
         w.stick.then_status = 0;
       },
       kDenied, "Logging denied (err 6) !", 1},
      {"sensor silent", [](World& w) { w.stick.logging_status.reset(); }, kNoAck, "", 1},
      {"acknowledgement from another sensor", [](World& w) { w.stick.ack_sender = 0x11111111; },
       kNoAck, "", 1},
      {"acknowledgement without the echo", [](World& w) { w.stick.logging_echo = 0; }, kNoAck, "",
       1},
      {"request not written", [](World& w) { w.fx.port->fail_write_number = 0; }, kFrameNotWritten,
       "error 31 switching to logging", 0},
      {"stick refuses the destination", [](World& w) { w.stick.param_status[0x11] = 1; },
       kNoTransparentAddr, "Cannot switch on logging!", 2},
      {"stick silent on the destination", [](World& w) { w.stick.param_status[0x11].reset(); },
       kNoTransparentAddr, "Cannot switch on logging!", 2},
      {"destination not written", [](World& w) { w.fx.port->fail_write_number = 3; },
       kCommandNotWritten, "Cannot switch on logging!", 1},
      {"stick refuses transparent mode", [](World& w) { w.stick.transparent_status = 1; },
       kNoTransparent, "Cannot enable RF transparent mode!", 3},
      {"port fails while waiting for the sensor", [](World& w) { w.fx.port->read_error = EIO; },
       kReadFailed, "", 1},
      {"transparent mode confirmed too late",
       [](World& w) { w.stick.transparent_delay_us = 520'000; }, kNoTransparent,
       "Cannot enable RF transparent mode!", 3},
  };
  for (const Case& c : cases) {
    World w;
    c.arrange(w);
    const uint64_t t0 = w.fx.clock.now_us();
    EXPECT_EQ(w.start_logging(), c.code) << c.name;
    EXPECT_EQ(w.outcome.why, c.why) << c.name;
    EXPECT_TRUE(w.ui.boxes.empty()) << c.name;
    EXPECT_EQ(w.stick.seen.size(), c.sent) << c.name;  // no end byte, no escape
    EXPECT_EQ(w.ui.dialogs, 0u) << c.name;
    EXPECT_EQ(w.log(), "") << c.name;  // nothing written, and closed again
    if (c.code == kNoAck) {
      const uint64_t took_ms = (w.fx.clock.now_us() - t0) / 1000;
      EXPECT_GT(took_ms, 500u) << c.name;
      EXPECT_LE(took_ms, 511u) << c.name;
    }
  }
}

TEST_F(LoggingTest, StickStayingTransparentIsReportedAfterTheRunIsSaved) {
  w.stick.announce_command_mode = false;
  w.output({{20, bytes_of("kept\n")}});
  EXPECT_EQ(w.start_logging(), kNoReply);
  EXPECT_EQ(w.outcome.why, "");
  EXPECT_EQ(w.log(), kHeader + "kept\n" + kTrailer);
  EXPECT_TRUE(contains(w.stick.seen, {0x00}));
}

TEST_F(LoggingTest, UnopenableFileSendsNothingAndNamesTheWholePath) {
  fs::path p = w.dir.path() / "missing";
  for (int i = 0; i < 6; ++i) p /= std::string(60, static_cast<char>('a' + i));
  w.log_path = (p / "qorlog.txt").string();
  ASSERT_GT(w.log_path.size(), 259u);
  EXPECT_EQ(w.start_logging(), 1);
  EXPECT_EQ(w.outcome.why, "cannot open " + w.log_path);
  EXPECT_TRUE(w.fx.port->writes.empty());
  EXPECT_FALSE(fs::exists(w.dir.path() / "missing"));
}

TEST(LoggingWithoutDialog, DefaultDialogEndsTheRunAtOnce) {
  TempDir dir;
  ChatFixture fx;
  TraceCapture trace;
  PlainUi ui;
  TransparentStick stick(*fx.port, fx.clock);
  const std::string log_path = (dir.path() / "log.txt").string();
  set_local_time_source([n = 0]() mutable { return n++ % 2 ? kEnd : kStart; });
  DeviceRecord target;
  target.address = stick.sensor_address;
  EXPECT_EQ(start_logging(fx.stick, target, log_path,
                          [&](LoggingRun& run) { ui.run_logging_dialog(run); })
                .code,
            0);
  EXPECT_EQ(read_file(log_path), kHeader + kTrailer);
  EXPECT_EQ(ui.boxes, 0u);
  EXPECT_FALSE(stick.transparent);
  set_local_time_source({});
}

// A run whose file cannot be written, or whose port fails, ends by itself like End: trailer
// (where the file takes it), end byte, back to command mode, then one box that says why.
TEST_F(LoggingTest, PortFailingDuringTheRunEndsItAtOnceAndKeepsTheFile) {
  w.output({{20, bytes_of("kept\n")}});
  w.ui.on_tick = [this](uint32_t elapsed) {
    if (elapsed >= 200) w.fx.port->read_error = EIO;
  };
  EXPECT_EQ(w.start_logging(), kReadFailed);
  EXPECT_EQ(w.ui.ended_after_ms, 200u);
  EXPECT_EQ(w.outcome.why, "The stick's port failed while logging; " + w.log_path +
                               " keeps what was recorded before.");
  EXPECT_EQ(w.log(), kHeader + "kept\n" + kTrailer);
  EXPECT_TRUE(contains(w.stick.seen, {0x00}));  // the end byte still went out
}

TEST(LoggingFileErrors, AFileThatCannotBeWrittenEndsTheRunWithItsName) {
  struct Case {
    const char* name;
    const char* path;  // empty: a file in a temporary directory
    long size_limit;   // RLIMIT_FSIZE while the run records (0: none)
    unsigned dialogs;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"the header does not fit", "/dev/full", 0, 0,
       "cannot write /dev/full: " + std::string(std::strerror(ENOSPC))},
      {"the file fills up while recording", "", static_cast<long>(kHeader.size()) + 3, 1,
       "cannot write {}: " + std::string(std::strerror(EFBIG))},
  };
  std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    if (*c.path) w.log_path = c.path;
    w.output({{20, bytes_of("first line\n")}, {40, bytes_of("second line\n")}});
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    if (c.size_limit) {
      rlimit limited = old;
      limited.rlim_cur = static_cast<rlim_t>(c.size_limit);
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    const int rc = w.start_logging();
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(w.ui.dialogs, c.dialogs);
    std::string text = c.text;
    if (const size_t at = text.find("{}"); at != std::string::npos) text.replace(at, 2, w.log_path);
    EXPECT_EQ(w.outcome.why, text);
    EXPECT_TRUE(contains(w.stick.seen, {0x00}));
    EXPECT_FALSE(w.stick.transparent);  // back in command mode
    if (c.size_limit) {
      EXPECT_EQ(w.log(), kHeader + "fir");
    }
  }
}

// The log is opened for appending under a name another user can predict (qorlog_YYYYMMDD.txt).
// A symbolic link there is followed only when the running user owns it, as the kernel's
// protected_symlinks has it: the rule with the link's owner taken as given, whoever runs this.
TEST(LogFileLinks, OnlyLinksOfTheRunningUserAreFollowed) {
  TempDir dir;
  const std::string target = (dir.path() / "target.txt").string();
  const std::string link = (dir.path() / "link.txt").string();
  const std::string dangling = (dir.path() / "dangling.txt").string();
  const std::string plain = (dir.path() / "plain.txt").string();
  const std::string fresh = (dir.path() / "fresh.txt").string();
  std::ofstream(target) << "kept\n";
  std::ofstream(plain) << "kept\n";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(symlink((dir.path() / "made.txt").c_str(), dangling.c_str()), 0);
  const uint32_t me = effective_user();
  struct Case {
    const char* what;
    std::string path;
    uint32_t user;  // who the rule takes the running user to be
    FileRefusal refusal;
    bool created;
    std::string written_to;  // the file that takes the append ("" when refused)
  };
  const Case cases[] = {
      {"own link", link, me, FileRefusal::kNone, false, target},
      {"a link of another user", link, me + 1, FileRefusal::kForeignLink, false, ""},
      {"own link to nothing yet", dangling, me, FileRefusal::kNone, false,
       (dir.path() / "made.txt").string()},
      {"a plain file, whoever runs", plain, me + 1, FileRefusal::kNone, false, plain},
      {"nothing there", fresh, me + 1, FileRefusal::kNone, true, fresh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = read_file(target);
    OpenedFile f = open_for_append(c.path, c.user);
    EXPECT_EQ(f.refusal, c.refusal);
    EXPECT_EQ(f.created, c.created);
    if (c.written_to.empty()) {
      EXPECT_EQ(f.file, nullptr);
      EXPECT_EQ(read_file(target), before);
      continue;
    }
    ASSERT_NE(f.file, nullptr);
    std::fputs("appended\n", f.file.get());
    f.file.reset();
    const std::string text = read_file(c.written_to);
    EXPECT_EQ(text.substr(text.size() - 9), "appended\n") << text;
  }
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));  // followed, never replaced
}

// The same with a real link of another user, planted where the log goes: nothing is sent, the
// file it points to stays as it was, and the box says why. Needs root to give the link away.
TEST_F(LoggingTest, ALinkOfAnotherUserIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  const std::string target = (w.dir.path() / "precious.txt").string();
  std::ofstream(target) << "precious\n";
  ASSERT_EQ(symlink(target.c_str(), w.log_path.c_str()), 0);
  ASSERT_EQ(lchown(w.log_path.c_str(), 65534, 65534), 0);
  const std::string why = "refusing to follow a symbolic link owned by another user: " + w.log_path;

  const Outcome check = logging_check_file(w.log_path);
  EXPECT_EQ(check.code, 1);
  EXPECT_EQ(check.why, why);
  EXPECT_EQ(w.start_logging(), 1);
  EXPECT_EQ(w.outcome.why, why);
  EXPECT_TRUE(w.fx.port->writes.empty());
  EXPECT_EQ(read_file(target), "precious\n");
  EXPECT_EQ(w.ui.dialogs, 0u);
}
