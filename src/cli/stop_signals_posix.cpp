#include <csignal>

#include "cli/stop_signals.h"

namespace qv {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCount = 3;

volatile std::sig_atomic_t stop_received = 0;

// Only async-signal-safe calls here: sigaction and raise. The signal is blocked while its
// handler runs, so the raised one is delivered, with the default action, on the return.
extern "C" void on_stop_signal(int signal_number) {
  if (stop_received == 0) {
    stop_received = 1;
    return;
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
}

}  // namespace

struct StopSignals::Previous {
  struct sigaction action[kCount] {};
  bool installed[kCount] = {};
};

StopSignals::StopSignals() : previous_(std::make_unique<Previous>()) {
  stop_received = 0;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a question waiting on the terminal ends at once (answered No); the port's
  // waits and sleeps carry on to their own time limits after an interruption.
  action.sa_flags = 0;
  for (int i = 0; i < kCount; ++i)
    previous_->installed[i] = sigaction(kStopSignals[i], &action, &previous_->action[i]) == 0;
}

StopSignals::~StopSignals() {
  for (int i = 0; i < kCount; ++i)
    if (previous_->installed[i]) sigaction(kStopSignals[i], &previous_->action[i], nullptr);
  stop_received = 0;  // a later UI without the handlers is not stopped by this run's signal
}

bool stop_signal_received() { return stop_received != 0; }

}  // namespace qv
