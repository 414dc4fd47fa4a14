// Serves a StickModel on a pseudo-terminal in real time (the program qorvemo-sim).
//
// The host opens the pty's slave side as if it were the stick's tty; a stable symlink names
// it, so that unplugging (the master is closed: the host sees a hang-up) and plugging in
// again (a new pty, the symlink repointed) can be played under one port name. The server
// holds a slave descriptor of its own so that the master does not hang up while no host has
// the port open.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "sim/stick_model.h"

namespace qv::sim {

struct PtyServerOptions {
  std::string link_path = "/tmp/qorvemo-stick";
  bool verbose = false;  // traffic and events on stderr
};

class PtyServer {
 public:
  PtyServer(StickModel& model, PtyServerOptions options);
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  // Opens the first pty and points the link at it. False with *error set when that fails
  // (for instance when the link path exists and is not a symlink: it is never replaced).
  bool start(std::string* error);
  // Serves until *stop becomes non-zero (set from a signal handler). SIGINT and SIGTERM are
  // blocked except while the loop sleeps in ppoll, so a signal ends the wait at once.
  // Returns 0, or 1 after an unrecoverable error (message on stderr).
  int run(volatile std::sig_atomic_t* stop);

 private:
  bool open_pty(std::string* error);
  void close_pty();
  bool point_link(std::string* error);
  void remove_link();
  void sync_plug_state();
  void pump_output();
  void read_host();
  uint64_t elapsed_us() const;

  StickModel& model_;
  PtyServerOptions options_;
  int master_ = -1;
  int slave_hold_ = -1;
  std::string slave_name_;
  uint32_t generation_ = 0;
  uint64_t start_ns_ = 0;
  unsigned dropped_output_ = 0;
};

}  // namespace qv::sim
