// A simulated stick served on a pty from a thread of the benchmark, so that the configurator's
// code runs against it through the real termios backend in real time.
#pragma once

#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include "sim/pty_server.h"
#include "sim/radio.h"
#include "sim/scenario.h"
#include "sim/stick_model.h"

namespace qv::bench {

class ServedStick {
 public:
  explicit ServedStick(const sim::Scenario& scenario, const std::string& link)
      : scenario_(scenario),
        radio_(sim::make_radio_medium(scenario_)),
        stick_(scenario_, radio_.get()),
        server_(stick_, sim::PtyServerOptions{link, false}) {
    std::string error;
    ok_ = server_.start(&error);
    if (ok_) thread_ = std::thread([this] { server_.run(&stop_); });
  }
  ~ServedStick() {
    stop_ = 1;
    if (thread_.joinable()) {
      pthread_kill(thread_.native_handle(), SIGUSR1);  // ends a ppoll at once
      thread_.join();
    }
  }
  bool ok() const { return ok_; }

 private:
  sim::Scenario scenario_;
  std::unique_ptr<sim::RadioMedium> radio_;
  sim::StickModel stick_;
  sim::PtyServer server_;
  volatile std::sig_atomic_t stop_ = 0;
  bool ok_ = false;
  std::thread thread_;
};

}  // namespace qv::bench
