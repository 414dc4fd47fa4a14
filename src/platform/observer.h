// The Observer: what the core reports while an operation runs, as data.
//
// The core never shows anything. Its operations return their outcome (a result code, records, a
// text that says why they failed) and tell their Observer how long work goes on: the steps of a
// firmware update and of the RF channel scan, the channels the scan hears sensors on. A front end
// turns these into status texts, list lines and boxes (the app layer's UiObserver does it for
// both front ends, with the texts they have always shown); a later record of the work listens
// at the same place.
//
// Each Stick carries the Observer its operations report to (link/stick.h), so two sticks in one
// process report to two observers. The Observer also answers the two questions long work asks
// its front end: whether the user asked to stop, and a chance to look into the event queue so
// that a window stays responsive.
#pragma once

#include <cstdint>
#include <string_view>

namespace qv {

// How far a long piece of work has come. `done` of `total` units are finished (done < total
// while the step named by `text` is under way); `retries` counts the repeats so far. A last
// report with done == total says that all is done.
struct Progress {
  std::string_view text;
  uint32_t done = 0;
  uint32_t total = 0;
  uint32_t retries = 0;
};

// What the RF channel scan heard on one channel.
struct ChannelTally {
  uint8_t channel = 0;     // channel number 0..39
  unsigned replies = 0;    // probe replies, a sensor answering twice counts twice
  uint32_t strongest = 0;  // address of the first reply with the highest RSSI
  uint8_t rssi = 0;        // that highest RSSI
};

class Observer {
 public:
  virtual ~Observer() = default;
  // A step of long work that counts, such as a firmware block going out: its text and how far
  // the work has come.
  virtual void progress(const Progress& /*step*/) {}
  // A step of long work told by its text alone: a firmware update's phases and retries, the
  // channel the RF channel scan visits ("Checking RF channel 7").
  virtual void step(std::string_view /*text*/) {}
  // The RF channel scan heard sensors on a channel: reported at once, so a front end lists it
  // while the scan goes on.
  virtual void channel_heard(const ChannelTally& /*tally*/) {}
  // Long work has time between reads: a window looks into its event queue without removing
  // anything, so the system keeps treating it as responsive.
  virtual void keep_responsive() {}
  // True once the user asked to stop the long operation under way (Ctrl-C on a terminal). The
  // RF channel scan then ends after the channel it is on and tunes the stick back.
  virtual bool stop_requested() { return false; }
};

// An Observer that listens to nothing and never asks to stop: a Stick's until someone listens.
Observer& silent_observer();

}  // namespace qv
