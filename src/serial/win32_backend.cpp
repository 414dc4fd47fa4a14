// The Win32 backend: a COM port opened without sharing and for overlapped I/O, configured
// through its DCB, read only with what has already arrived, written within a time bound.
//
// Things the Win32 serial interface does that shape this file:
// - The port is opened with FILE_FLAG_OVERLAPPED so that a write can be given up after the
//   write bound (a stick that holds CTS low would otherwise hang the program) and so that the
//   input can be waited for with a bound.
// - The read time-outs are all 0: a read then completes when it has all the bytes it asked
//   for. read() asks ClearCommError how many bytes the driver holds and reads exactly those,
//   so it never waits.
// - wait_input() keeps one overlapped read of ONE byte pending and waits on its event with
//   WaitForSingleObject. That read completes as soon as a byte arrives; the byte it took is
//   held and handed out first by the next read(). While that read is pending the driver's
//   queue is empty (it would have taken the first byte), so read() returns nothing without
//   asking the driver. WaitCommEvent(EV_RXCHAR) would be the other way to wait, but some
//   drivers and emulations complete it at once without an event; a pending read is the one
//   wait that every serial driver must honour.
// - CancelIoEx cancels one request, so giving up a write leaves the pending one-byte read in
//   place.
#include "serial/win32_backend.h"

#include <algorithm>
#include <cerrno>

namespace qv {

namespace {

// Driver queue sizes asked for with SetupComm, in each direction.
constexpr DWORD kQueueBytes = 512;
// How long read() waits for bytes that ClearCommError said were queued. They are there, so the
// read completes at once; the bound only keeps a driver that miscounts from hanging the program.
constexpr DWORD kQueuedReadBoundMs = 50;

BYTE parity_code(Parity parity) {
  switch (parity) {
    case Parity::Even:
      return EVENPARITY;
    case Parity::Odd:
      return ODDPARITY;
    case Parity::Mark:
      return MARKPARITY;
    case Parity::Space:
      return SPACEPARITY;
    case Parity::None:
      break;
  }
  return NOPARITY;
}

// A manual-reset event for one kind of request, or null when none can be made.
HANDLE make_event() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }

class Win32PortBackend final : public PortBackend {
 public:
  explicit Win32PortBackend(uint32_t write_bound_ms) : write_bound_ms_(write_bound_ms) {
    probe_event_ = make_event();
    read_event_ = make_event();
    write_event_ = make_event();
  }
  ~Win32PortBackend() override {
    close();
    for (HANDLE ev : {probe_event_, read_event_, write_event_})
      if (ev) CloseHandle(ev);
  }
  Win32PortBackend(const Win32PortBackend&) = delete;
  Win32PortBackend& operator=(const Win32PortBackend&) = delete;

  int open(const std::string& name) override {
    close();
    if (!probe_event_ || !read_event_ || !write_event_) return ENOMEM;
    // No sharing (share mode 0): a second program opening the stick would steal its replies.
    // Windows refuses that second open with ERROR_ACCESS_DENIED.
    const HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return errno_of_win32_error(GetLastError(), Win32Call::Open);
    // A file that is not a port fails here, which is right: it cannot be the stick.
    DCB probe{};
    probe.DCBlength = sizeof probe;
    if (!GetCommState(h, &probe)) {
      const int err = errno_of_win32_error(GetLastError(), Win32Call::Open);
      CloseHandle(h);
      return err;
    }
    h_ = h;
    return 0;
  }

  int configure(const LineConfig& cfg) override {
    if (!is_open()) return EBADF;
    DCB base{};
    base.DCBlength = sizeof base;
    if (!GetCommState(h_, &base)) return last_io_error();
    DCB wanted = dcb_from_line_config(base, cfg);
    if (!SetCommState(h_, &wanted)) return last_io_error();
    if (!SetupComm(h_, kQueueBytes, kQueueBytes)) return last_io_error();
    COMMTIMEOUTS timeouts{};  // all 0: see the file comment
    if (!SetCommTimeouts(h_, &timeouts)) return last_io_error();
    // Whatever arrived before the settings were in place is noise at the wrong speed.
    return purge_input();
  }

  int read(uint8_t* buf, size_t cap, size_t* got) override {
    *got = 0;
    if (!is_open()) return EBADF;
    if (cap == 0) return 0;
    collect_probe();
    if (probe_error_ != 0) return take_probe_error();
    if (probe_pending_) return 0;  // the queue is empty, or the probe would have completed
    size_t n = 0;
    if (held_) {
      buf[n++] = held_byte_;
      held_ = false;
    }
    DWORD queued = 0;
    if (const int err = queued_bytes(&queued)) {
      *got = n;
      return n > 0 ? 0 : err;  // the held byte first; the error comes with the next read
    }
    const DWORD want = static_cast<DWORD>(std::min<size_t>(cap - n, queued));
    if (want > 0) {
      DWORD done = 0;
      const int err = read_queued(buf + n, want, &done);
      n += done;
      if (err != 0 && n == 0) return err;
    }
    *got = n;
    return 0;
  }

  int write(const uint8_t* data, size_t n, size_t* written) override {
    *written = 0;
    if (!is_open()) return EBADF;
    if (n == 0) return 0;
    OVERLAPPED ov{};
    ov.hEvent = write_event_;
    ResetEvent(write_event_);
    bool cancelled = false;
    if (!WriteFile(h_, data, static_cast<DWORD>(n), nullptr, &ov)) {
      const DWORD e = GetLastError();
      if (e != ERROR_IO_PENDING) return errno_of_win32_error(e, Win32Call::Io);
      // Flow control holds the line, or the driver drains slowly: wait, but no longer than
      // the bound; then take back what has not gone out.
      if (WaitForSingleObject(write_event_, write_bound_ms_) != WAIT_OBJECT_0) {
        cancelled = CancelIoEx(h_, &ov) != 0;
      }
    }
    DWORD done = 0;
    if (!GetOverlappedResult(h_, &ov, &done, TRUE)) {
      const DWORD e = GetLastError();
      if (!(cancelled && e == ERROR_OPERATION_ABORTED)) {
        return errno_of_win32_error(e, Win32Call::Io);
      }
      done = static_cast<DWORD>(ov.InternalHigh);  // what went out before the cancel
    }
    *written = done;
    return done == 0 ? ETIMEDOUT : 0;
  }

  int purge_input() override {
    if (!is_open()) return EBADF;
    // A byte the pending read took is unread input too.
    collect_probe();
    held_ = false;
    if (probe_error_ != 0) return take_probe_error();
    return PurgeComm(h_, PURGE_RXCLEAR) ? 0 : last_io_error();
  }

  void close() override {
    if (!is_open()) return;
    if (probe_pending_) {
      CancelIoEx(h_, &probe_ov_);
      DWORD ignored = 0;
      GetOverlappedResult(h_, &probe_ov_, &ignored, TRUE);  // the buffer must outlive it
      probe_pending_ = false;
    }
    CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    held_ = false;
    probe_error_ = 0;
  }

  int handle() const override {
    return is_open() ? static_cast<int>(reinterpret_cast<intptr_t>(h_)) : -1;
  }

  bool wait_input(uint32_t ms) override {
    if (!is_open()) {
      Sleep(ms);
      return false;
    }
    collect_probe();
    // An error counts as input: the read that follows reports it (a lost device).
    if (held_ || probe_error_ != 0) return true;
    if (!probe_pending_) {
      DWORD queued = 0;
      if (queued_bytes(&queued) != 0 || queued > 0) return true;
      start_probe();
      if (!probe_pending_) return held_ || probe_error_ != 0;
    }
    if (WaitForSingleObject(probe_event_, ms) != WAIT_OBJECT_0) return false;
    collect_probe();
    return held_ || probe_error_ != 0;
  }

 private:
  bool is_open() const { return h_ != INVALID_HANDLE_VALUE; }

  static int last_io_error() { return errno_of_win32_error(GetLastError(), Win32Call::Io); }

  int take_probe_error() {
    const int err = probe_error_;
    probe_error_ = 0;
    return err;
  }

  // The number of bytes the driver holds for reading; also clears a line error (overrun,
  // framing) that would otherwise stop the driver from reading on.
  int queued_bytes(DWORD* queued) {
    DWORD line_errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(h_, &line_errors, &stat)) return last_io_error();
    *queued = stat.cbInQue;
    return 0;
  }

  // Reads `want` bytes that the driver already holds.
  int read_queued(uint8_t* buf, DWORD want, DWORD* done) {
    *done = 0;
    OVERLAPPED ov{};
    ov.hEvent = read_event_;
    ResetEvent(read_event_);
    bool cancelled = false;
    if (!ReadFile(h_, buf, want, nullptr, &ov)) {
      const DWORD e = GetLastError();
      if (e != ERROR_IO_PENDING) return errno_of_win32_error(e, Win32Call::Io);
      if (WaitForSingleObject(read_event_, kQueuedReadBoundMs) != WAIT_OBJECT_0) {
        cancelled = CancelIoEx(h_, &ov) != 0;
      }
    }
    if (!GetOverlappedResult(h_, &ov, done, TRUE)) {
      const DWORD e = GetLastError();
      if (!(cancelled && e == ERROR_OPERATION_ABORTED))
        return errno_of_win32_error(e, Win32Call::Io);
      *done = static_cast<DWORD>(ov.InternalHigh);
    }
    return 0;
  }

  // Starts the one-byte read that wait_input() waits on. It may complete at once.
  void start_probe() {
    probe_ov_ = OVERLAPPED{};
    probe_ov_.hEvent = probe_event_;
    ResetEvent(probe_event_);
    if (ReadFile(h_, &probe_byte_, 1, nullptr, &probe_ov_)) {
      probe_pending_ = true;  // completed; collect_probe() takes the byte
      collect_probe();
      return;
    }
    const DWORD e = GetLastError();
    if (e == ERROR_IO_PENDING) {
      probe_pending_ = true;
      return;
    }
    probe_error_ = errno_of_win32_error(e, Win32Call::Io);
  }

  // Takes the result of the one-byte read when it has completed: the byte is held for the next
  // read(), an error is kept for it.
  void collect_probe() {
    if (!probe_pending_) return;
    DWORD done = 0;
    if (!GetOverlappedResult(h_, &probe_ov_, &done, FALSE)) {
      const DWORD e = GetLastError();
      if (e == ERROR_IO_INCOMPLETE) return;
      probe_pending_ = false;
      probe_error_ = errno_of_win32_error(e, Win32Call::Io);
      return;
    }
    probe_pending_ = false;
    if (done == 1) {
      held_byte_ = probe_byte_;
      held_ = true;
    }
  }

  HANDLE h_ = INVALID_HANDLE_VALUE;
  uint32_t write_bound_ms_;
  HANDLE probe_event_ = nullptr;
  HANDLE read_event_ = nullptr;
  HANDLE write_event_ = nullptr;
  // The pending one-byte read and what it brought.
  OVERLAPPED probe_ov_{};
  uint8_t probe_byte_ = 0;
  bool probe_pending_ = false;
  int probe_error_ = 0;
  uint8_t held_byte_ = 0;
  bool held_ = false;
};

}  // namespace

DCB dcb_from_line_config(const DCB& base, const LineConfig& cfg) {
  DCB d = base;
  d.DCBlength = sizeof d;
  d.BaudRate = cfg.baud;
  d.fBinary = 1;
  d.Parity = parity_code(cfg.parity);
  d.fParity = cfg.parity == Parity::None ? 0 : 1;
  d.ByteSize = cfg.data_bits;
  d.StopBits = cfg.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  d.fOutxCtsFlow = cfg.cts_flow ? 1 : 0;
  d.fRtsControl = cfg.rts_handshake ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  d.fOutX = cfg.xon_xoff_out ? 1 : 0;
  if (cfg.xon_xoff_out) {
    d.XonChar = static_cast<char>(cfg.xon_char);
    d.XoffChar = static_cast<char>(cfg.xoff_char);
  }
  d.fOutxDsrFlow = 0;
  d.fDsrSensitivity = 0;
  d.fTXContinueOnXoff = 0;
  d.fInX = 0;
  d.fErrorChar = 0;
  d.fNull = 0;
  d.fAbortOnError = 0;
  d.fDtrControl = cfg.dtr_on ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  d.EofChar = 0;
  d.EvtChar = 0;
  return d;
}

// Win32 errors and what they mean here:
//
// | Error                              | Opening  | On an open port                        |
// |------------------------------------|----------|----------------------------------------|
// | FILE_NOT_FOUND, PATH_NOT_FOUND,    | ENOENT   | ENOENT                                 |
// | INVALID_NAME, BAD_PATHNAME         |          |                                        |
// | ACCESS_DENIED (5)                  | EBUSY    | EIO: the device went away              |
// | SHARING_VIOLATION                  | EBUSY    | EBUSY                                  |
// | INVALID_HANDLE (6)                 | EBADF    | EBADF: the handle is dead              |
// | DEVICE_REMOVED, DEV_NOT_EXIST,     | ENODEV   | ENODEV: the device went away           |
// | DEVICE_NOT_CONNECTED, NOT_READY, BAD_COMMAND (FTDI after unplug)       |
// | GEN_FAILURE (usbser after unplug), | EIO      | EIO: the device went away              |
// | IO_DEVICE, OPERATION_ABORTED (a request the driver aborted; our own cancels are not    |
// | mapped), HANDLE_EOF, BROKEN_PIPE   |          |                                        |
// | PRIVILEGE_NOT_HELD                 | EACCES   | EACCES                                 |
// | SEM_TIMEOUT, COUNTER_TIMEOUT       | ETIMEDOUT| ETIMEDOUT                              |
// | NOT_ENOUGH_MEMORY, NO_SYSTEM_RESOURCES, OUTOFMEMORY | ENOMEM | ENOMEM                  |
// | anything else                      | EINVAL   | EINVAL: this request failed, the port stays |
//
// EIO, ENXIO, ENODEV and EBADF are the errors serial_error_is_device_loss treats as a lost
// device, so exactly the rows marked so close the port for reopening. A COM port has no
// per-user permissions; Windows reports a port that another program holds as ACCESS_DENIED, so
// on open that reads as EBUSY.
int errno_of_win32_error(DWORD error, Win32Call call) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return call == Win32Call::Open ? EBUSY : EIO;
    case ERROR_SHARING_VIOLATION:
      return EBUSY;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_NOT_READY:
    case ERROR_BAD_COMMAND:
      return ENODEV;
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_OPERATION_ABORTED:
    case ERROR_HANDLE_EOF:
    case ERROR_BROKEN_PIPE:
      return EIO;
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_SEM_TIMEOUT:
    case ERROR_COUNTER_TIMEOUT:
      return ETIMEDOUT;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
      return ENOMEM;
    default:
      return EINVAL;
  }
}

std::unique_ptr<PortBackend> make_win32_port_backend(uint32_t write_bound_ms) {
  return std::make_unique<Win32PortBackend>(write_bound_ms);
}

std::unique_ptr<PortBackend> make_os_port_backend() {
  return make_win32_port_backend(kWriteBoundMs);
}

}  // namespace qv
