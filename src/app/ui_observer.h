// The observer both front ends give their sticks: it shows what the core reports while an
// operation runs through the process UI (qv::ui()), with the texts the window has always shown.
// Steps go to the detail part of the status bar, counted steps to Ui::progress, each channel
// the RF channel scan hears on to the list, and the core's two questions (stop? time to look
// into the event queue?) to the UI.
//
// A later record of the work (a ledger) listens by wrapping this observer: it sees every event
// and passes it on.
#pragma once

#include <string>
#include <string_view>

#include "platform/observer.h"

namespace qv {

// The list line of a channel on which the RF channel scan heard sensors:
// "        Channel 7: devices:2, strongest: [10203040] RSSI:180".
std::string channel_line(const ChannelTally& tally);

class UiObserver final : public Observer {
 public:
  void progress(const Progress& step) override;
  void step(std::string_view text) override;
  void channel_heard(const ChannelTally& tally) override;
  void keep_responsive() override;
  bool stop_requested() override;
};

}  // namespace qv
