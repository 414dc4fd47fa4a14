#include "sim/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

namespace qv::sim {

namespace {

uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char b[4];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x ", v);
    out += b;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

std::string read_link(const std::string& path) {
  std::vector<char> buf(4096);
  const ssize_t n = readlink(path.c_str(), buf.data(), buf.size() - 1);
  return n < 0 ? std::string() : std::string(buf.data(), static_cast<size_t>(n));
}

}  // namespace

PtyServer::PtyServer(StickModel& model, PtyServerOptions options)
    : model_(model), options_(std::move(options)), start_ns_(monotonic_ns()) {
  // A long-running server must not keep every byte it ever saw.
  model_.set_wire_log_enabled(false);
  if (options_.verbose) {
    model_.set_traffic_observer([](const WireRecord& r) {
      std::fprintf(stderr, "[%11.6f] %s %s\n", double(r.t_us) / 1e6,
                   r.dir == WireRecord::Dir::ToStick ? "host  >" : "stick <", hex(r.bytes).c_str());
    });
    model_.set_event_observer([](uint64_t t, std::string_view what) {
      std::fprintf(stderr, "[%11.6f] stick: %.*s\n", double(t) / 1e6, int(what.size()), what.data());
    });
  }
}

PtyServer::~PtyServer() {
  remove_link();
  close_pty();
  model_.set_traffic_observer(nullptr);
  model_.set_event_observer(nullptr);
}

uint64_t PtyServer::elapsed_us() const { return (monotonic_ns() - start_ns_) / 1000; }

bool PtyServer::open_pty(std::string* error) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0) {
    *error = std::string("posix_openpt: ") + std::strerror(errno);
    return false;
  }
  char name[128] = {};
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
    *error = std::string("cannot prepare the pty: ") + std::strerror(errno);
    close_pty();
    return false;
  }
  // Our own slave descriptor: without it the master reads EIO and polls POLLHUP whenever no
  // host has the port open. It also puts the line in raw mode before the host arrives, so
  // nothing is echoed back into the stick.
  slave_hold_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave_hold_ < 0) {
    *error = std::string("cannot open ") + name + ": " + std::strerror(errno);
    close_pty();
    return false;
  }
  termios tio{};
  if (tcgetattr(slave_hold_, &tio) == 0) {
    cfmakeraw(&tio);
    cfsetispeed(&tio, B230400);
    cfsetospeed(&tio, B230400);
    tcsetattr(slave_hold_, TCSANOW, &tio);
  }
  slave_name_ = name;
  generation_ = model_.plug_generation();
  std::printf("pty: %s\n", slave_name_.c_str());
  std::fflush(stdout);
  return true;
}

void PtyServer::close_pty() {
  if (slave_hold_ >= 0) ::close(slave_hold_);
  if (master_ >= 0) ::close(master_);  // the host's descriptor sees a hang-up
  slave_hold_ = -1;
  master_ = -1;
  slave_name_.clear();
}

// The link is replaced atomically: a new symlink under a temporary name, renamed over the old
// one, so a host never finds the path missing or half made while the stick is plugged.
bool PtyServer::point_link(std::string* error) {
  const std::string& link = options_.link_path;
  struct stat st{};
  if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    *error = link + " exists and is not a symlink; not replacing it";
    return false;
  }
  const std::string tmp = link + ".new." + std::to_string(getpid());
  unlink(tmp.c_str());
  if (symlink(slave_name_.c_str(), tmp.c_str()) != 0) {
    *error = "symlink " + tmp + ": " + std::strerror(errno);
    return false;
  }
  if (rename(tmp.c_str(), link.c_str()) != 0) {
    *error = "rename " + tmp + " to " + link + ": " + std::strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Removes the link only while it still names our pty; another server may have taken it over.
void PtyServer::remove_link() {
  if (slave_name_.empty()) return;
  if (read_link(options_.link_path) == slave_name_) unlink(options_.link_path.c_str());
}

bool PtyServer::start(std::string* error) {
  model_.advance_to(elapsed_us());
  if (!model_.plugged()) return true;
  if (!open_pty(error)) return false;
  if (!point_link(error)) {
    close_pty();
    return false;
  }
  return true;
}

void PtyServer::sync_plug_state() {
  if (master_ >= 0 && (!model_.plugged() || model_.plug_generation() != generation_)) {
    remove_link();
    close_pty();
    std::printf("unplugged\n");
    std::fflush(stdout);
  }
  if (master_ < 0 && model_.plugged()) {
    std::string error;
    if (!open_pty(&error) || !point_link(&error)) {
      std::fprintf(stderr, "qorvemo-sim: replug failed: %s\n", error.c_str());
      close_pty();
    }
  }
}

void PtyServer::pump_output() {
  std::vector<uint8_t> buf(4096);
  for (;;) {
    const size_t n = model_.take_output(elapsed_us(), buf.data(), buf.size());
    if (n == 0 || master_ < 0) return;
    const ssize_t w = ::write(master_, buf.data(), n);
    if (w < static_cast<ssize_t>(n)) {
      // The host's input queue is full (nobody reads): the bytes are lost, as on a tty.
      dropped_output_ += static_cast<unsigned>(n - (w > 0 ? static_cast<size_t>(w) : 0));
      if (options_.verbose)
        std::fprintf(stderr, "qorvemo-sim: host not reading, %u byte(s) dropped so far\n",
                     dropped_output_);
      return;
    }
  }
}

void PtyServer::read_host() {
  uint8_t buf[4096];
  for (;;) {
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      model_.host_bytes_arrived(buf, static_cast<size_t>(n), elapsed_us());
      continue;
    }
    if (n < 0 && errno == EIO && slave_hold_ < 0) {
      // No slave descriptor at all: get ours back so that the master stops hanging up.
      slave_hold_ = open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    return;
  }
}

int PtyServer::run(volatile std::sig_atomic_t* stop) {
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigprocmask(SIG_BLOCK, &blocked, &old_mask);
  sigset_t wait_mask = old_mask;
  sigdelset(&wait_mask, SIGINT);
  sigdelset(&wait_mask, SIGTERM);

  int result = 0;
  while (!*stop) {
    const uint64_t now = elapsed_us();
    model_.advance_to(now);
    sync_plug_state();
    pump_output();

    timespec timeout{};
    timespec* timeout_ptr = nullptr;
    if (const auto wake = model_.next_wake_us()) {
      // Never a zero timeout: a wake that is already past would make the loop spin.
      const uint64_t wait_us = *wake > now ? *wake - now : 1000;
      timeout.tv_sec = static_cast<time_t>(wait_us / 1'000'000);
      timeout.tv_nsec = static_cast<long>((wait_us % 1'000'000) * 1000);
      timeout_ptr = &timeout;
    }
    pollfd pfd{master_, POLLIN, 0};
    const int r = ppoll(&pfd, master_ >= 0 ? 1 : 0, timeout_ptr, &wait_mask);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::perror("qorvemo-sim: ppoll");
      result = 1;
      break;
    }
    if (r > 0 && (pfd.revents & (POLLIN | POLLHUP | POLLERR))) read_host();
  }
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  return result;
}

}  // namespace qv::sim
