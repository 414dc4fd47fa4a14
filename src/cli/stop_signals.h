// SIGINT (Ctrl-C), SIGTERM (`timeout`, `kill`) and SIGHUP (the terminal went away) while
// `qorvemo` runs: the first one asks the operation under way to stop, so that it ends the way
// its own end does and leaves sensor and stick as that end leaves them: logging writes its
// trailer, sends the end byte and takes the stick back to command mode; the RF channel scan
// stops after the channel it is on and tunes the stick back; everything else (kill-loggings
// with its set-back included) runs to its end. A second signal ends the program at once with
// the signal's default action.
//
// The installation is per OS (stop_signals_posix.cpp, stop_signals_win32.cpp); Windows has no
// SIGHUP, and its C runtime resets a handler to the default before it calls it.
#pragma once

#include <memory>

namespace qv {

// Installs the handlers for its lifetime and puts the previous actions back at its end. The
// flag starts clear with every installation.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  // The actions in place before, put back by the destructor.
  struct Previous;
  std::unique_ptr<Previous> previous_;
};

// True once a stop signal came while StopSignals was installed.
bool stop_signal_received();

}  // namespace qv
