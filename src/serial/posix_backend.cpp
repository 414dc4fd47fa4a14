// The termios backend: a tty opened exclusively and without blocking, in raw mode, read only
// with what has already arrived, written within a time bound.
//
// Things a tty does that shape this file:
// - With VMIN 0 a read of a tty whose device went away (USB stick pulled, pty master closed)
//   returns 0 just like an empty read; only poll() tells the two apart (POLLHUP/POLLERR).
//   A hung-up tty also reports POLLIN, so a read is tried first and the loss is reported only
//   when no byte came.
// - Writes go through O_NONBLOCK and poll(POLLOUT) so that a device that holds CTS low (or
//   never sends XON) cannot hang the program: after the write bound the write gives up.
// - 250000 baud has no Bnnn code; termios2_linux.cpp sets it.
#include "serial/posix_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/deadline.h"
#include "serial/termios2_linux.h"

namespace qv {

namespace {

tcflag_t char_size_flag(uint8_t data_bits) {
  switch (data_bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

// Sets or clears one modem output line. A pty has no modem lines and answers ENOTTY (older
// kernels EINVAL); that is not an error for us.
int set_modem_line(int fd, int line, bool on) {
  if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0) return 0;
  if (errno == ENOTTY || errno == EINVAL) return 0;
  return errno;
}

class PosixPortBackend final : public PortBackend {
 public:
  explicit PosixPortBackend(uint32_t write_bound_ms) : write_bound_ms_(write_bound_ms) {}
  ~PosixPortBackend() override { close(); }
  PosixPortBackend(const PosixPortBackend&) = delete;
  PosixPortBackend& operator=(const PosixPortBackend&) = delete;

  int open(const std::string& name) override {
    close();
    const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    // No sharing: a second program opening the stick would steal its replies. TIOCEXCL makes
    // the kernel refuse further opens with EBUSY, but not to a process with CAP_SYS_ADMIN
    // (root); the lock on the open file refuses every second opener that asks for it, root
    // included. It is taken first so that a refused open leaves the tty's flags alone, and a
    // held lock reads as the same EBUSY. It goes with the descriptor when that is closed.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno == EWOULDBLOCK ? EBUSY : errno;
      ::close(fd);
      return err;
    }
    // A file that is not a tty fails here, which is right: it cannot be a port.
    if (ioctl(fd, TIOCEXCL) != 0) {
      const int err = errno;
      ::close(fd);
      return err;
    }
    fd_ = fd;
    return 0;
  }

  int configure(const LineConfig& cfg) override {
    if (fd_ < 0) return EBADF;
    termios base{};
    if (tcgetattr(fd_, &base) != 0) return errno;
    const termios wanted = termios_from_line_config(base, cfg);
    if (tcsetattr(fd_, TCSANOW, &wanted) != 0) return errno;
    if (termios_speed_for_baud(cfg.baud) == B0) {
      if (const int err = termios2_set_baud(fd_, cfg.baud)) return err;
    }
    if (const int err = set_modem_line(fd_, TIOCM_DTR, cfg.dtr_on)) return err;
    // Without the handshake RTS is simply held on; with it the driver drives RTS itself.
    if (!cfg.rts_handshake && !cfg.cts_flow) {
      if (const int err = set_modem_line(fd_, TIOCM_RTS, true)) return err;
    }
    // Whatever arrived before the settings were in place is noise at the wrong speed.
    return purge_input();
  }

  int read(uint8_t* buf, size_t cap, size_t* got) override {
    *got = 0;
    if (fd_ < 0) return EBADF;
    if (cap == 0) return 0;
    pollfd p{fd_, POLLIN, 0};
    int pr;
    do {
      pr = poll(&p, 1, 0);
    } while (pr < 0 && errno == EINTR);
    if (pr < 0) return errno;
    if (p.revents & POLLNVAL) return EBADF;
    if (pr == 0) return 0;  // nothing has arrived
    for (;;) {
      const ssize_t n = ::read(fd_, buf, cap);
      if (n > 0) {
        *got = static_cast<size_t>(n);
        return 0;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      break;
    }
    // No byte came. Bytes received before a hang-up are still read above; after them, the
    // hang-up is the answer.
    if (p.revents & (POLLHUP | POLLERR)) return EIO;
    return 0;
  }

  int write(const uint8_t* data, size_t n, size_t* written) override {
    *written = 0;
    if (fd_ < 0) return EBADF;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(write_bound_ms_);
    size_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(fd_, data + done, n - done);
      if (w > 0) {
        done += static_cast<size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        *written = done;
        return errno;
      }
      // The driver's queue is full (flow control holds the line, or it drains slowly): wait
      // for room, but no longer than the bound.
      if (!wait_writable(deadline)) break;
    }
    *written = done;
    return done == 0 && n > 0 ? ETIMEDOUT : 0;
  }

  int purge_input() override {
    if (fd_ < 0) return EBADF;
    return tcflush(fd_, TCIFLUSH) == 0 ? 0 : errno;
  }

  void close() override {
    if (fd_ < 0) return;
    // The exclusive flag belongs to the tty, not to this descriptor: drop it so that a reopen
    // works while someone else (a pty's owner) still holds the tty.
    ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
  }

  int handle() const override { return fd_; }

  bool wait_input(uint32_t ms) override {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
      // A closed port (fd -1) is ignored by poll(), which then just sleeps out the time.
      const int pr = poll(&p, 1, ms_until(deadline));
      // POLLHUP counts as input: the read that follows reports the loss.
      if (pr > 0) return fd_ >= 0;
      if (pr == 0) return false;
      if (errno != EINTR || ms_until(deadline) == 0) return false;
    }
  }

 private:
  // Blocks until the tty accepts output or the deadline passes. False on expiry.
  bool wait_writable(SteadyClock::time_point deadline) {
    pollfd p{fd_, POLLOUT, 0};
    for (;;) {
      const int left = ms_until(deadline);
      if (left == 0) return false;
      const int pr = poll(&p, 1, left);
      if (pr > 0) return true;  // room, or an error the next write reports
      if (pr == 0) return false;
      if (errno != EINTR) return false;
    }
  }

  int fd_ = -1;
  uint32_t write_bound_ms_;
};

}  // namespace

speed_t termios_speed_for_baud(uint32_t baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B0;
  }
}

termios termios_from_line_config(const termios& base, const LineConfig& cfg) {
  termios t = base;
  cfmakeraw(&t);
  // Input: no software flow control towards the device, no parity checking that would turn
  // a damaged byte into 0 (bytes pass through as received; the frame check byte catches them).
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD | char_size_flag(cfg.data_bits);
  switch (cfg.parity) {
    case Parity::None: break;
    case Parity::Even: t.c_cflag |= PARENB; break;
    case Parity::Odd: t.c_cflag |= PARENB | PARODD; break;
    case Parity::Mark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case Parity::Space: t.c_cflag |= PARENB | CMSPAR; break;
  }
  if (cfg.stop_bits == 2) t.c_cflag |= CSTOPB;
  // Linux has one switch for both halves of the hardware handshake.
  if (cfg.cts_flow || cfg.rts_handshake) t.c_cflag |= CRTSCTS;
  if (cfg.xon_xoff_out) {
    t.c_iflag |= IXON;
    t.c_cc[VSTART] = cfg.xon_char;
    t.c_cc[VSTOP] = cfg.xoff_char;
  }
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  const speed_t speed = termios_speed_for_baud(cfg.baud);
  if (speed != B0) {
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
  }
  return t;
}

std::unique_ptr<PortBackend> make_posix_port_backend(uint32_t write_bound_ms) {
  return std::make_unique<PosixPortBackend>(write_bound_ms);
}

std::unique_ptr<PortBackend> make_os_port_backend() { return make_posix_port_backend(kWriteBoundMs); }

}  // namespace qv
