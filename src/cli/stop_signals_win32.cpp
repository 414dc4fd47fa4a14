#include <csignal>

#include "cli/stop_signals.h"

namespace qv {

namespace {

// Ctrl-C and Ctrl-Break in the console, and SIGTERM raised inside the program; there is no
// SIGHUP.
constexpr int kStopSignals[] = {SIGINT, SIGBREAK, SIGTERM};
constexpr int kCount = 3;

volatile std::sig_atomic_t stop_received = 0;

// The C runtime puts the default action back before it calls the handler, so the first signal
// installs the handler again; the second one ends the program with the default action.
extern "C" void on_stop_signal(int signal_number) {
  if (stop_received == 0) {
    stop_received = 1;
    std::signal(signal_number, on_stop_signal);
    return;
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

struct StopSignals::Previous {
  void (*action[kCount])(int) = {};
  bool installed[kCount] = {};
};

StopSignals::StopSignals() : previous_(std::make_unique<Previous>()) {
  stop_received = 0;
  for (int i = 0; i < kCount; ++i) {
    previous_->action[i] = std::signal(kStopSignals[i], on_stop_signal);
    previous_->installed[i] = previous_->action[i] != SIG_ERR;
  }
}

StopSignals::~StopSignals() {
  for (int i = 0; i < kCount; ++i)
    if (previous_->installed[i]) std::signal(kStopSignals[i], previous_->action[i]);
  stop_received = 0;  // a later UI without the handlers is not stopped by this run's signal
}

bool stop_signal_received() { return stop_received != 0; }

}  // namespace qv
