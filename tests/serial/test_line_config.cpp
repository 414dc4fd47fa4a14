// The line settings: from the open arguments to a LineConfig, and from a LineConfig to termios.
#include <gtest/gtest.h>
#include <termios.h>

#include <cstring>
#include <string>

#include "serial/posix_backend.h"
#include "serial/serial.h"

namespace qv {
namespace {

// Checks the two steps that turn open arguments into terminal settings: serial_line_config
// normalises rate, parity letter, stop bits and flow mode into a LineConfig, and
// termios_from_line_config lays that over the termios the driver already had. Both are run from
// tables whose rows pair an input with the wanted result. The termios tests start from
// cooked_base, which is set up contrary to what a raw line needs, so a setting that is merely
// added and not cleared shows up. Device name handling is checked in between.
struct OpenArgsCase {
  uint32_t baud;
  const char* parity;
  int stop_bits;
  int flow;
  uint32_t want_baud;
  uint8_t want_data_bits;
  Parity want_parity;
  uint8_t want_stop_bits;
  bool want_cts;
  bool want_xon;
};

TEST(SerialLineConfig, TranslatesOpenArguments) {
  const OpenArgsCase cases[] = {
      // The stick.
      {230400, "N", 1, 1, 230400, 8, Parity::None, 1, true, false},
      // Only the listed rates survive; everything else falls back to 9600.
      {57600, "N", 1, 0, 9600, 8, Parity::None, 1, false, false},
      {9600, "N", 1, 0, 9600, 8, Parity::None, 1, false, false},
      {0, "N", 1, 0, 9600, 8, Parity::None, 1, false, false},
      {19200, "N", 1, 0, 19200, 8, Parity::None, 1, false, false},
      {38400, "N", 1, 0, 38400, 8, Parity::None, 1, false, false},
      {115200, "N", 1, 0, 115200, 8, Parity::None, 1, false, false},
      {250000, "N", 1, 0, 250000, 8, Parity::None, 1, false, false},
      {460800, "N", 1, 0, 9600, 8, Parity::None, 1, false, false},
      // Lower-case letters mean 7 data bits, with or without parity.
      {9600, "n", 1, 0, 9600, 7, Parity::None, 1, false, false},
      {9600, "E", 1, 0, 9600, 8, Parity::Even, 1, false, false},
      {9600, "e", 1, 0, 9600, 7, Parity::Even, 1, false, false},
      {9600, "O", 1, 0, 9600, 8, Parity::Odd, 1, false, false},
      {9600, "o", 1, 0, 9600, 7, Parity::Odd, 1, false, false},
      {9600, "M", 1, 0, 9600, 8, Parity::Mark, 1, false, false},
      {9600, "m", 1, 0, 9600, 7, Parity::Mark, 1, false, false},
      {9600, "S", 1, 0, 9600, 8, Parity::Space, 1, false, false},
      {9600, "s", 1, 0, 9600, 7, Parity::Space, 1, false, false},
      // Unknown letters: no parity; the case still picks the size.
      {9600, "x", 1, 0, 9600, 7, Parity::None, 1, false, false},
      {9600, "X", 1, 0, 9600, 8, Parity::None, 1, false, false},
      {9600, "", 1, 0, 9600, 8, Parity::None, 1, false, false},
      {9600, nullptr, 1, 0, 9600, 8, Parity::None, 1, false, false},
      // Only 2 means two stop bits.
      {9600, "N", 2, 0, 9600, 8, Parity::None, 2, false, false},
      {9600, "N", 0, 0, 9600, 8, Parity::None, 1, false, false},
      {9600, "N", 3, 0, 9600, 8, Parity::None, 1, false, false},
      // Flow modes: 1 hardware, 2 XON/XOFF on output, anything else none.
      {9600, "N", 1, 2, 9600, 8, Parity::None, 1, false, true},
      {9600, "N", 1, 3, 9600, 8, Parity::None, 1, false, false},
      {9600, "N", 1, -1, 9600, 8, Parity::None, 1, false, false},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message. The null parity is replaced here because appending a
    // null pointer to a std::string is undefined.
    const std::string where = std::to_string(c.baud) + " '" + (c.parity ? c.parity : "(null)") +
                              "' " + std::to_string(c.stop_bits) + " " + std::to_string(c.flow);
    const LineConfig cfg = serial_line_config(c.baud, c.parity, c.stop_bits, c.flow);
    EXPECT_EQ(cfg.baud, c.want_baud) << where;
    EXPECT_EQ(cfg.data_bits, c.want_data_bits) << where;
    EXPECT_EQ(cfg.parity, c.want_parity) << where;
    EXPECT_EQ(cfg.stop_bits, c.want_stop_bits) << where;
    EXPECT_EQ(cfg.cts_flow, c.want_cts) << where;
    // RTS handshake has no column of its own: it must go on and off together with CTS flow.
    EXPECT_EQ(cfg.rts_handshake, c.want_cts) << where;
    EXPECT_EQ(cfg.xon_xoff_out, c.want_xon) << where;
    // The two characters are filled in for each row, even where XON/XOFF is off; whether they
    // reach the driver is decided in the termios step.
    EXPECT_EQ(cfg.xon_char, 0x11) << where;
    EXPECT_EQ(cfg.xoff_char, 0x13) << where;
    EXPECT_TRUE(cfg.dtr_on) << where;
  }
}

TEST(SerialLineConfig, OpenNameIsWholeAndOnlyTheRecordNameIsCut) {
  EXPECT_EQ(serial_open_name("/dev/ttyUSB0"), "/dev/ttyUSB0");
  // Device paths on Linux: a COM name is no special case here.
  EXPECT_EQ(serial_open_name("COM12"), "COM12");
  // 255 characters with the slash. The name used for opening keeps them all, while the record name
  // keeps the first 127.
  const std::string longest = "/" + std::string(254, 'a');
  EXPECT_EQ(serial_open_name(longest), longest);
  EXPECT_EQ(serial_record_name(longest), longest.substr(0, 127));
  EXPECT_EQ(serial_record_name("/dev/ttyUSB0"), "/dev/ttyUSB0");
}

// A driver's settings as they might come back from tcgetattr on a freshly plugged converter:
// cooked mode, echo, CR/NL mapping, input flow control, parity marking, HUPCL.
termios cooked_base() {
  termios t{};
  t.c_iflag = ICRNL | IXON | IXOFF | IXANY | INPCK | PARMRK | ISTRIP | BRKINT;
  t.c_oflag = OPOST | ONLCR;
  // Seven bits, odd parity, two stop bits and hardware flow are on, so a conversion that only sets
  // bits could not reach plain CS8. CLOCAL is missing and has to be added.
  t.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL | CREAD;
  t.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 5;
  // Differ from the 0x11 and 0x13 of a LineConfig, so a test can tell whether the conversion wrote
  // them.
  t.c_cc[VSTART] = 0x21;
  t.c_cc[VSTOP] = 0x22;
  // Also serves as a marker: a rate without a speed code must leave B9600 standing.
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  return t;
}

TEST(TermiosFromLineConfig, RawNonBlockingReadsWhateverTheDriverHad) {
  const termios t = termios_from_line_config(cooked_base(), serial_line_config(230400, "N", 1, 1));
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXOFF | IXANY | INPCK | PARMRK | ISTRIP | BRKINT), 0u);
  // With VMIN and VTIME both 0, a read returns at once with whatever has arrived, possibly
  // nothing. The base has 1 and 5, which would block until a first byte.
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  // CREAD enables the receiver, and CLOCAL makes the line ignore the modem status lines, so a
  // missing carrier does not matter.
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  // Settings nobody asked about are left as the driver had them.
  EXPECT_NE(t.c_cflag & HUPCL, 0u);
}

struct TermiosCase {
  // Built by serial_line_config in the table, so a row covers the way from open arguments to
  // termios and not just the second step.
  LineConfig cfg;
  tcflag_t want_cflag;  // within kCflagMask
  bool want_ixon;
  speed_t want_speed;
};

// The c_cflag bits that size, parity, stop bits and hardware flow decide. HUPCL, CLOCAL and CREAD
// stay out, as does the speed, which Linux keeps in the same word and which is compared through
// cfgetospeed.
constexpr tcflag_t kCflagMask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;

// Mark and space parity use the Linux flag CMSPAR: with PARODD the parity bit is fixed at 1
// (mark), without it at 0 (space). The 57600 row expects B9600 because the rate was already
// replaced when the LineConfig was built.
TEST(TermiosFromLineConfig, MapsEverySetting) {
  const TermiosCase cases[] = {
      {serial_line_config(230400, "N", 1, 1), CS8 | CRTSCTS, false, B230400},
      {serial_line_config(19200, "N", 1, 0), CS8, false, B19200},
      {serial_line_config(38400, "N", 1, 0), CS8, false, B38400},
      {serial_line_config(115200, "N", 1, 0), CS8, false, B115200},
      {serial_line_config(57600, "N", 1, 0), CS8, false, B9600},
      {serial_line_config(9600, "n", 1, 0), CS7, false, B9600},
      {serial_line_config(9600, "E", 1, 0), CS8 | PARENB, false, B9600},
      {serial_line_config(9600, "e", 2, 0), CS7 | PARENB | CSTOPB, false, B9600},
      {serial_line_config(9600, "O", 1, 0), CS8 | PARENB | PARODD, false, B9600},
      {serial_line_config(9600, "M", 1, 0), CS8 | PARENB | CMSPAR | PARODD, false, B9600},
      {serial_line_config(9600, "s", 1, 0), CS7 | PARENB | CMSPAR, false, B9600},
      {serial_line_config(9600, "N", 2, 2), CS8 | CSTOPB, true, B9600},
  };
  for (const auto& c : cases) {
    const std::string where = std::to_string(c.cfg.baud) + " bits " +
                              std::to_string(c.cfg.data_bits) + " parity " +
                              std::to_string(static_cast<int>(c.cfg.parity)) + " stop " +
                              std::to_string(c.cfg.stop_bits);
    const termios t = termios_from_line_config(cooked_base(), c.cfg);
    EXPECT_EQ(t.c_cflag & kCflagMask, c.want_cflag) << where;
    // The base has IXON set, so rows without XON/XOFF prove that it is cleared and not just left
    // alone.
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.want_ixon) << where;
    EXPECT_EQ(cfgetospeed(&t), c.want_speed) << where;
    // Input and output speed are separate settings in termios, so both are checked.
    EXPECT_EQ(cfgetispeed(&t), c.want_speed) << where;
    if (c.want_ixon) {
      EXPECT_EQ(t.c_cc[VSTART], 0x11) << where;
      EXPECT_EQ(t.c_cc[VSTOP], 0x13) << where;
    } else {
      // Without XON/XOFF the characters stay as the driver had them.
      EXPECT_EQ(t.c_cc[VSTART], 0x21) << where;
      EXPECT_EQ(t.c_cc[VSTOP], 0x22) << where;
    }
  }
}

TEST(TermiosFromLineConfig, RateWithoutSpeedCodeLeavesSpeedForTermios2) {
  // B0 here means that no speed code exists for the rate. It must not be written as a speed, since
  // B0 tells a terminal to hang up.
  EXPECT_EQ(termios_speed_for_baud(250000), B0);
  EXPECT_EQ(termios_speed_for_baud(230400), B230400);
  const termios t = termios_from_line_config(cooked_base(), serial_line_config(250000, "N", 1, 1));
  // The speed is the one from cooked_base, untouched, while the other settings are still
  // converted: the base's CS7 with odd parity and two stop bits becomes CS8 with CRTSCTS.
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & kCflagMask, static_cast<tcflag_t>(CS8 | CRTSCTS));
}

}  // namespace
}  // namespace qv
