/*
 * Passes what a stick's operations report on to the process UI, looked up anew at each event, so a
 * UI installed by a ScopedUi during an operation receives it.
 */
#include "app/ui_observer.h"

#include <array>
#include <cstdio>

#include "app/ui.h"

namespace qv {

std::string channel_line(const ChannelTally& t) {
  std::array<char, 96> line{};
  // A line longer than the buffer is cut at 95 characters, never written past its end.
  std::snprintf(line.data(), line.size(),
                "        Channel %d: devices:%d, strongest: [%08lx] RSSI:%u", t.channel,
                static_cast<int>(t.replies), static_cast<unsigned long>(t.strongest),
                static_cast<unsigned>(t.rssi));
  return line.data();
}

void UiObserver::progress(const Progress& step) { ui().progress(step); }
void UiObserver::step(std::string_view text) { ui().set_status(kDetailPart, text); }
void UiObserver::channel_heard(const ChannelTally& tally) {
  ui().add_list_line(channel_line(tally));
}
void UiObserver::keep_responsive() { ui().peek(); }
bool UiObserver::stop_requested() { return ui().stop_requested(); }

}  // namespace qv
